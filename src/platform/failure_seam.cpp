#include <atomic>

#include "platform/platform.h"

namespace orvelin::platform {

namespace {
std::atomic<long> failAt{0};
std::atomic<long> requests{0};
}  // namespace

bool RequestShouldFail() {
    const long made = requests.fetch_add(1) + 1;
    const long target = failAt.load();
    return target != 0 && made == target;
}

void FailNthRequest(long nth) {
    requests.store(0);
    failAt.store(nth);
}

long RequestsSinceArmed() { return requests.load(); }

}  // namespace orvelin::platform
