#pragma once
// Exiv2's public headers still name std::auto_ptr; keep their deprecation noise out of our build.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
