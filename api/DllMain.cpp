// The library's own main, exported for hosts that look for one; nothing calls it and it
// does nothing. It lives apart so that programs linking the library's objects
// statically (the tests) keep their own main.
#include "orvano.h"

ORVANO_API int main(int, char**) { return 1; }
