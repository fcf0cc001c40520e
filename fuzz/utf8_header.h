#pragma once

// The library's UTF-8 helpers: one module in src/text, or (in older trees) the matcher's and the
// option parser's own.
#if __has_include("text/utf8.h")
#include "text/utf8.h"
#else
#include "detect/utf8.h"
#include "options/utf8.h"
#endif
