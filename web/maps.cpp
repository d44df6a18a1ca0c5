// maps.cpp: the uploaded maps and the picture of each.
#include "maps.h"

#include <algorithm>
#include <vector>

#include "jobs.h"

namespace web {

// Holds uploaded maps under random ids and averages a map down to a size fit for drawing. add
// calls make_room before it inserts, under one lock, so both limits hold afterwards; find shares
// ownership, so a map pushed out meanwhile lives on for whoever is using it. Both limits are at
// least 1, because with 0 make_room could try to erase an oldest entry where there is none.
// display_map works on its arguments alone and takes no lock.
Maps::Maps(std::size_t per_client, std::size_t total) : per_client_(std::max<std::size_t>(1, per_client)),
                                                        total_(std::max<std::size_t>(1, total)) {}

// Removes at most one entry, enough for the one that add brings. A client at its own limit loses
// its own oldest map, even when the total is reached too, so it does not push out another
// client's.
void Maps::make_room(const std::string& client) {
    const auto oldest = [this](bool of_client, const std::string& who) {
        auto found = maps_.end();
        for (auto it = maps_.begin(); it != maps_.end(); ++it)
            if ((!of_client || it->second.client == who) &&
                (found == maps_.end() || it->second.serial < found->second.serial))
                found = it;
        return found;
    };
    const auto held = static_cast<std::size_t>(
        std::count_if(maps_.begin(), maps_.end(), [&](const auto& m) { return m.second.client == client; }));
    if (held >= per_client_)
        maps_.erase(oldest(true, client));
    else if (maps_.size() >= total_)
        maps_.erase(oldest(false, client));
}

std::string Maps::add(const std::string& client, std::shared_ptr<const HeldMap> map) {
    std::lock_guard<std::mutex> lock(mutex_);
    make_room(client);
    std::string id = random_id(random_);
    maps_[id] = {client, ++counter_, std::move(map)};
    return id;
}

std::shared_ptr<const HeldMap> Maps::find(const std::string& client, const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = maps_.find(id);
    return found == maps_.end() || found->second.client != client ? nullptr : found->second.map;
}

namespace {

// The first index of each of `blocks` near-equal blocks of n, and n at the end.
std::vector<std::size_t> block_starts(std::size_t n, std::size_t blocks) {
    // For n = 10 and 4 blocks the starts are 0, 2, 5, 7, 10, so the sizes are 2, 3, 2, 3. blocks
    // must lie between 1 and n: more would leave empty blocks, whose mean divides by zero.
    std::vector<std::size_t> starts(blocks + 1);
    for (std::size_t b = 0; b <= blocks; ++b)
        starts[b] = b * n / blocks;
    return starts;
}

std::vector<double> block_means(const std::vector<double>& axis, const std::vector<std::size_t>& starts) {
    std::vector<double> means(starts.size() - 1);
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        double sum = 0.0;
        for (std::size_t i = starts[b]; i < starts[b + 1]; ++i)
            sum += axis[i];
        means[b] = sum / static_cast<double>(starts[b + 1] - starts[b]);
    }
    return means;
}

}  // namespace

engine::TransientMap display_map(const engine::TransientMap& map, std::size_t most_fields, std::size_t most_times) {
    const std::size_t nf = map.field.size(), nt = map.time.size();
    // Needs at least one field and one time, since clamp requires an upper bound no lower than 1.
    // A limit of 0 counts as 1.
    const std::size_t df = std::clamp<std::size_t>(most_fields, 1, nf), dt = std::clamp<std::size_t>(most_times, 1, nt);
    if (df == nf && dt == nt)
        return map;
    const std::vector<std::size_t> fs = block_starts(nf, df), ts = block_starts(nt, dt);
    engine::TransientMap shown;
    shown.field = block_means(map.field, fs);
    shown.time = block_means(map.time, ts);
    shown.frequency_mhz = map.frequency_mhz;
    shown.values.assign(df * dt, 0.0);
    // Sums first and divides afterwards; each cell of the map falls in exactly one block. A block
    // of 2 fields by 3 times is then divided by 6.
    for (std::size_t b = 0; b < dt; ++b)
        for (std::size_t k = ts[b]; k < ts[b + 1]; ++k)
            for (std::size_t a = 0; a < df; ++a)
                for (std::size_t i = fs[a]; i < fs[a + 1]; ++i)
                    shown.at(a, b) += map.at(i, k);
    for (std::size_t b = 0; b < dt; ++b)
        for (std::size_t a = 0; a < df; ++a)
            shown.at(a, b) /= static_cast<double>((fs[a + 1] - fs[a]) * (ts[b + 1] - ts[b]));
    return shown;
}

}  // namespace web
