#pragma once

#include <cstdint>

// Register words as the wire carries them: 16 bits, read signed or unsigned.

// A word read as two's complement: 32768..65535 become -32768..-1; a negative value is
// raised by 65536.
long long signed16(long long value);
// The same after cutting the fraction toward zero. Named apart so that an int argument is
// never ambiguous between the two.
long long signed16_truncating(double value);

// The low 16 bits of the two's-complement form: -1 gives 65535, 65536 gives 0.
uint16_t raw16(long long value);
uint16_t raw16_truncating(double value);
