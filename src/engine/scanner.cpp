#include "engine/scanner.h"

namespace xtr::engine {

Scanner::Scanner() = default;
Scanner::~Scanner() = default;

uint16_t Scanner::FindScanner() { return 0; }

}  // namespace xtr::engine
