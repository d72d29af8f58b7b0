// libFuzzer entry point; the work is shared with the regression test in fuzzbodies.cpp.
#include "fuzzbodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::runModPackage(data, size);
    return 0;
}
