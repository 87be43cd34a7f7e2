// Several passes end to end (filled in below).
#include <gtest/gtest.h>
