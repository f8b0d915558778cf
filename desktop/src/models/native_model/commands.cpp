#include "models/native_model/commands.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "models/native_model/native_model.hpp"

namespace quovix::native_model {

void register_commands(ipc::Dispatcher& dispatcher) {
    // Never fails: a path that is not open is ignored.
    dispatcher.register_body("native_model_close",
                             [](const ipc::Args& args, const ipc::CallContext&) -> ipc::BodyResult {
                                 native_model_close(args.get<std::string>("path"));
                                 return ipc::reply_null();
                             });
}

} // namespace quovix::native_model
