/* volk's loader, built once for the GPU layer (the Debian package ships it as a source). */
#define VOLK_IMPLEMENTATION
#include <volk.h>
