#include <stdio.h>
#include "orvano.h"
int main(void) { printf("%d\n", GetIndexes(NULL, 0)); return 0; }
