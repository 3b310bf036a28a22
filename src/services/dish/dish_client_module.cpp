// The dish module's entry point (see dish_client.hpp); built into brix-dish.so only.
#include "services/dish/dish_client.hpp"

#include "services/dish/dish_status.hpp"

namespace brix::starlink {
namespace {

class ModuleClient final : public DishClient {
public:
    std::expected<boost::json::object, std::string> poll(std::string_view endpoint, const Clock& clock,
                                                         std::chrono::milliseconds limit) const override {
        return dish_status(endpoint, clock, limit);
    }
};

}  // namespace
}  // namespace brix::starlink

extern "C" const brix::starlink::DishClient* brix_dish_client() {
    static const brix::starlink::ModuleClient client;
    return &client;
}
