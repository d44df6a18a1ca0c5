/* Compiles the public header as C: hosts written in C include it as it is. */
#include <tripletsim/exports.h>

static dllsefmira_fn sefmira_ptr;
static quorlane_fn quorlane_ptr;
static dllvantrel_fn vantrel_ptr;
static dllmorquist_fn morquist_ptr;
static dlltesmaro_fn tesmaro_ptr;

int header_c_test_uses(void);
int header_c_test_uses(void) {
    return (sefmira_ptr != 0) + (quorlane_ptr != 0) + (vantrel_ptr != 0) + (morquist_ptr != 0) +
           (tesmaro_ptr != 0);
}
