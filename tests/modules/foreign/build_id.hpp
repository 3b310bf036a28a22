// The identity of a build other than this one, which the foreign test module carries in place of
// the build's own header.
#pragma once

#define BRIX_BUILD_ID "another-build"
