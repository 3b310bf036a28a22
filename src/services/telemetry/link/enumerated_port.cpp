#include "services/telemetry/link/enumerated_port.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace brix::telemetry {
namespace {

using Properties = decltype(TtyDevice::properties);

const std::string* property(const Properties& properties, std::string_view key) {
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

bool is_hex_id(const std::string* text) {
    if (!text) return false;
    std::uint16_t id = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), id, 16);
    return error == std::errc() && end == text->data() + text->size();
}

// Where udev keeps one name of a USB device: escaped, plain, and from its hardware database.
struct NameKeys {
    std::string_view encoded;
    std::string_view plain;
    std::string_view database;  // empty: none
};
constexpr NameKeys kVendor{"ID_VENDOR_ENC", "ID_VENDOR", "ID_VENDOR_FROM_DATABASE"};
constexpr NameKeys kModel{"ID_MODEL_ENC", "ID_MODEL", "ID_MODEL_FROM_DATABASE"};
// A USB adapter behind a PCI bridge carries its USB names under these.
constexpr NameKeys kBridgedVendor{"ID_USB_VENDOR_ENC", "ID_USB_VENDOR", ""};
constexpr NameKeys kBridgedModel{"ID_USB_MODEL_ENC", "ID_USB_MODEL", ""};

// udev writes blanks in its plain and escaped names as underscores; the database name is shown
// as it is.
std::optional<std::string> usb_name(const Properties& properties, const NameKeys& keys) {
    std::optional<std::string> name;
    if (const auto* encoded = property(properties, keys.encoded)) name = decode_udev_escapes(*encoded);
    if (!name) {
        if (const auto* plain = property(properties, keys.plain)) name = text::to_valid_utf8(*plain);
    }
    if (name) {
        std::ranges::replace(*name, '_', ' ');
        return name;
    }
    if (const auto* database = property(properties, keys.database)) return text::to_valid_utf8(*database);
    return std::nullopt;
}

bool four_hex_digits_at(std::string_view text, std::size_t at) {
    return at + 4 <= text.size() && std::ranges::all_of(text.substr(at, 4), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// A USB modalias names the ids as "usb:v" and four hex digits, then somewhere after them "p"
// and four more.
bool names_usb_ids(std::string_view modalias) {
    for (auto vendor = modalias.find("usb:v"); vendor != std::string_view::npos;
         vendor = modalias.find("usb:v", vendor + 1)) {
        const auto after_vendor = vendor + 5;
        if (!four_hex_digits_at(modalias, after_vendor)) continue;
        for (auto product = modalias.find('p', after_vendor + 4); product != std::string_view::npos;
             product = modalias.find('p', product + 1)) {
            if (four_hex_digits_at(modalias, product + 1)) return true;
        }
    }
    return false;
}

// A port that udev gave no bus is still a USB one when its USB interface names the ids.
bool on_usb_interface(const TtyDevice& device) {
    const auto interface = std::ranges::find(device.ancestors, "usb_interface", &TtyAncestor::devtype);
    return interface != device.ancestors.end() && interface->modalias && names_usb_ids(*interface->modalias);
}

std::optional<EnumeratedPort> classify(const TtyDevice& device, const std::string& path) {
    const auto& properties = device.properties;
    const auto* bus = property(properties, "ID_BUS");
    if (!bus) {
        if (device.sysname.starts_with("rfcomm")) return EnumeratedPort{.path = path, .kind = PortKind::kBluetooth};
        return EnumeratedPort{.path = path, .kind = on_usb_interface(device) ? PortKind::kUsb : PortKind::kOther};
    }
    if (*bus == "usb") {
        if (!is_hex_id(property(properties, "ID_VENDOR_ID")) || !is_hex_id(property(properties, "ID_MODEL_ID"))) {
            return std::nullopt;
        }
        return EnumeratedPort{.path = path,
                              .kind = PortKind::kUsb,
                              .product = usb_name(properties, kModel),
                              .manufacturer = usb_name(properties, kVendor)};
    }
    if (*bus == "pci") {
        if (property(properties, "ID_USB_VENDOR_ID") && property(properties, "ID_USB_MODEL_ID")) {
            return EnumeratedPort{.path = path,
                                  .kind = PortKind::kUsb,
                                  .product = usb_name(properties, kBridgedModel),
                                  .manufacturer = usb_name(properties, kBridgedVendor)};
        }
        return EnumeratedPort{.path = path, .kind = PortKind::kPci};
    }
    return EnumeratedPort{.path = path, .kind = PortKind::kOther};
}

}  // namespace

std::vector<EnumeratedPort> enumerate_ports(const SerialPortEnumerator& enumerator) {
    std::vector<EnumeratedPort> ports;
    for (const auto& device : enumerator.tty_devices()) {
        if (!device.devnode || !text::is_valid_utf8(*device.devnode)) continue;
        if (device.ancestors.empty() && !device.sysname.starts_with("rfcomm")) continue;
        // The 8250 driver registers every legacy slot, hardware or not; only a slot that opens has a UART.
        if (!device.ancestors.empty() && device.ancestors.front().driver == "serial8250" &&
            !enumerator.can_open(*device.devnode)) {
            continue;
        }
        if (auto port = classify(device, *device.devnode)) ports.push_back(std::move(*port));
    }
    return ports;
}

std::optional<std::string> decode_udev_escapes(std::string_view encoded) {
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '\\') {
            decoded += encoded[i];
            continue;
        }
        if (encoded.substr(i + 1, 1) != "x") return std::nullopt;
        const auto byte = text::hex_decode(encoded.substr(i + 2, 2));
        if (!byte || byte->size() != 1) return std::nullopt;
        decoded += *byte;
        i += 3;
    }
    if (!text::is_valid_utf8(decoded)) return std::nullopt;
    return decoded;
}

}  // namespace brix::telemetry
