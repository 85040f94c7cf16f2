// Texts that the module passes through their narrow (UTF-8, zero-terminated) form, as the
// factories of user and group objects and the incoming-message callback do: what comes back
// is the text up to its first U+0000, with every lone surrogate become U+FFFD.
#pragma once
#include "KOVUnicodeString.h"

// `text` as it comes back from its narrow form. When that is `text` itself (no U+0000, no
// lone surrogate: most texts), the result shares its characters and nothing is converted or
// allocated; otherwise it is made again from the narrow form.
KOVSysTSUnicodeString KOVRTCP2PThroughNarrowForm(const KOVUnicodeString& text);
