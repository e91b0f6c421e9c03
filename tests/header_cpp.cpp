#include "orvelin/orvelin.h"

#include <cstdio>
#include <cstring>

int main(void) {
    BinarizeParams params;
    memset(&params, 0, sizeof params);
    params.profile = 200;
    params.windowSize = 9;
    const char* version = GetOrvelinVersion();
    printf("%s %d\n", version, (int)sizeof params);
    return (sizeof params == 50 && params.blockSize == 9 && strlen(version) >= 5) ? 0 : 1;
}
