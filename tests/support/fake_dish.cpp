/*
 * Runs an in-process gRPC server on loopback that plays a dish, answering each request kind with
 * what the test scripted for it. Calls arrive in the nested service, which passes them to
 * handle(); there they are counted and recorded, delayed if the script says so, and answered with
 * an error or a canned reply. One mutex guards the scripts, the records and the stopping flag,
 * since gRPC runs handlers on its own threads. A separate helper fills messages through
 * reflection, to build replies with many distinct values.
 */
#include "support/fake_dish.hpp"

#include <stdexcept>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "proto/device.grpc.pb.h"

namespace brix::test {

class FakeDish::Service final : public dish_api::Device::Service {
public:
    explicit Service(FakeDish& dish) : dish_(dish) {}
    grpc::Status Handle(grpc::ServerContext*, const dish_api::Request* request, dish_api::Response* response) override {
        return dish_.handle(*request, *response);
    }

private:
    FakeDish& dish_;
};

FakeDish::FakeDish() : service_(std::make_unique<Service>(*this)) {
    grpc::ServerBuilder builder;
    // Port 0 lets the kernel choose; the chosen number lands in port_ while BuildAndStart runs,
    // and stays 0 if the bind fails.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) throw std::runtime_error("fake dish: cannot listen on 127.0.0.1");
}

// The flag is set under the mutex so that a delayed handler cannot miss the wake-up, and only then
// does the server shut down. Calls still running after one second are cancelled, and Wait returns
// once the handlers are done.
FakeDish::~FakeDish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server_->Wait();
}

std::string FakeDish::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Replaces any earlier script for the kind; a call already past its lookup keeps the old one.
void FakeDish::script(RequestCase kind, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[kind] = std::move(script);
}

int FakeDish::calls(RequestCase kind) const {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(kind);
    return found == calls_.end() ? 0 : found->second;
}

std::optional<dish_api::Request> FakeDish::last_request(RequestCase kind) const {
    std::lock_guard lock(mutex_);
    const auto found = last_requests_.find(kind);
    if (found == last_requests_.end()) return std::nullopt;
    return found->second;
}

grpc::Status FakeDish::handle(const dish_api::Request& request, dish_api::Response& response) {
    std::unique_lock lock(mutex_);
    const auto kind = request.request_case();
    // Recorded before the script lookup, so unscripted calls count too.
    ++calls_[kind];
    last_requests_[kind] = request;
    const auto found = scripts_.find(kind);
    if (found == scripts_.end()) return {grpc::StatusCode::UNIMPLEMENTED, "not scripted"};
    // Copied because the wait below releases the mutex, and script() may replace the entry
    // meanwhile.
    const Script script = found->second;
    // A late answer; the fake's end cuts the wait short so shutting down never hangs.
    stopping_changed_.wait_for(lock, script.delay, [this] { return stopping_; });
    if (script.error) return *script.error;
    // The assignment overwrites the whole message, so the request's id is put in afterwards.
    response = script.reply;
    response.set_id(request.id());
    return grpc::Status::OK;
}

// Walks the fields by descriptor and recurses into submessages. There is no depth limit, so the
// message type must not contain itself outside a oneof.
void fill_every_field(google::protobuf::Message& message) {
    using google::protobuf::FieldDescriptor;
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        // Setting one oneof member clears its siblings, so they are all left unset. Proto3
        // optional fields sit in a synthetic oneof and are skipped as well.
        if (field->containing_oneof() != nullptr) continue;
        // Distinct per field, so two fields swapped on the wire would show.
        const int n = field->number() % 1000 + 1;
        if (field->is_repeated()) {
            // Two elements, so that order shows for numbers and strings: field number 4 gives n =
            // 5, hence -5 and -6 as int32, or 5.0 and 5.25 as float.
            for (int k = 0; k < 2; ++k) {
                switch (field->cpp_type()) {
                    case FieldDescriptor::CPPTYPE_INT32:
                        reflection->AddInt32(&message, field, -n - k);
                        break;
                    case FieldDescriptor::CPPTYPE_UINT32:
                        reflection->AddUInt32(&message, field, n + k);
                        break;
                    case FieldDescriptor::CPPTYPE_INT64:
                        reflection->AddInt64(&message, field, -n - k);
                        break;
                    case FieldDescriptor::CPPTYPE_UINT64:
                        reflection->AddUInt64(&message, field, n + k);
                        break;
                    case FieldDescriptor::CPPTYPE_FLOAT:
                        reflection->AddFloat(&message, field, static_cast<float>(n) + 0.25f * static_cast<float>(k));
                        break;
                    case FieldDescriptor::CPPTYPE_DOUBLE:
                        reflection->AddDouble(&message, field, n + 0.5 * k);
                        break;
                    case FieldDescriptor::CPPTYPE_BOOL:
                        reflection->AddBool(&message, field, true);
                        break;
                    case FieldDescriptor::CPPTYPE_STRING:
                        reflection->AddString(&message, field, field->name() + std::to_string(k));
                        break;
                    case FieldDescriptor::CPPTYPE_MESSAGE:
                        fill_every_field(*reflection->AddMessage(&message, field));
                        break;
                    case FieldDescriptor::CPPTYPE_ENUM:
                        break;
                }
            }
            continue;
        }
        switch (field->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                reflection->SetInt32(&message, field, -n);
                break;
            case FieldDescriptor::CPPTYPE_UINT32:
                reflection->SetUInt32(&message, field, n);
                break;
            case FieldDescriptor::CPPTYPE_INT64:
                // From n = 3 on the product no longer fits a signed 32-bit integer (3 gives
                // -3000000021), so a narrowed value would show.
                reflection->SetInt64(&message, field, -n * 1000000007LL);
                break;
            case FieldDescriptor::CPPTYPE_UINT64:
                reflection->SetUInt64(&message, field, n * 1000000007ULL);
                break;
            case FieldDescriptor::CPPTYPE_FLOAT:
                reflection->SetFloat(&message, field, static_cast<float>(n) + 0.1f);
                break;
            case FieldDescriptor::CPPTYPE_DOUBLE:
                reflection->SetDouble(&message, field, n + 0.1);
                break;
            case FieldDescriptor::CPPTYPE_BOOL:
                reflection->SetBool(&message, field, true);
                break;
            case FieldDescriptor::CPPTYPE_STRING:
                reflection->SetString(&message, field, field->name());
                break;
            case FieldDescriptor::CPPTYPE_MESSAGE:
                fill_every_field(*reflection->MutableMessage(&message, field));
                break;
            // Enums keep their default here, and repeated ones stay empty.
            case FieldDescriptor::CPPTYPE_ENUM:
                break;
        }
    }
}

dish_api::DishGetStatusResponse every_field_status_reply() {
    dish_api::DishGetStatusResponse reply;
    fill_every_field(reply);
    return reply;
}

}  // namespace brix::test
