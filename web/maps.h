// maps.h: the field x time maps uploaded to the page, held at full
// resolution for as long as the page looks at them, so that every slice it
// overlays and fits is the data's own rather than the picture's.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "transient.h"

namespace web {

// One uploaded map, corrected by its pre-trigger mean.
struct HeldMap {
    engine::TransientMap map;
    std::string name;        // the file's name as the browser gave it
    std::string pretrigger;  // what the correction did, for the page's line about it
};

class Maps {
public:
    // At most per_client maps of each client and total maps in all are held:
    // a new one pushes out the client's oldest, else the oldest of all.
    explicit Maps(std::size_t per_client = 2, std::size_t total = 8);
    Maps(const Maps&) = delete;
    Maps& operator=(const Maps&) = delete;

    // Holds the map for client and returns its id: 128 random bits, known only to that client.
    std::string add(const std::string& client, std::shared_ptr<const HeldMap> map);
    // The map of that id, or null for an id unknown, pushed out or of another client.
    std::shared_ptr<const HeldMap> find(const std::string& client, const std::string& id) const;

    std::size_t per_client() const { return per_client_; }

private:
    struct Entry {
        std::string client;
        unsigned long long serial;  // order of adding, for pushing out the oldest
        std::shared_ptr<const HeldMap> map;
    };
    void make_room(const std::string& client);  // mutex_ held

    std::size_t per_client_, total_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> maps_;
    unsigned long long counter_ = 0;
    std::random_device random_;
};

// The map as the page draws it: at most most_fields x most_times cells, each
// the mean of a block of the map's cells (and its axes the blocks' mean
// fields and times); the map itself where it is no larger.
engine::TransientMap display_map(const engine::TransientMap& map, std::size_t most_fields, std::size_t most_times);

}  // namespace web
