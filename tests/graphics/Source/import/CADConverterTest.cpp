#include "CADConverter.h"
TEST(CADConverter, Placeholder) {}
