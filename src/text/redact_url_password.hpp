// Hiding the password of a URL's user information wherever a URL appears in a text.
#pragma once

#include <string>
#include <string_view>

namespace brix::text {

// Every "scheme://user:password@host" in the text becomes "scheme://user:***@host". The
// authority after "://" ends at the first '#', '/', '?' or white space, and its user part at its
// last '@'; one without '@', or whose user part has no ':', is kept as it is.
std::string redact_url_password(std::string_view text);

}  // namespace brix::text
