/* The public header as a C99 host sees it: every declaration compiles without warning,
 * and exports can be taken as function pointers of their declared types. */
#include "orvano.h"

typedef int (*create_fn)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                         const wchar_t*);
typedef char* (*cells_fn)(int, const char*, int, const char*, const char*);
typedef void (*clear_fn)(void);

create_fn orvano_c99_create(void);
cells_fn orvano_c99_cells(void);
clear_fn orvano_c99_clear(void);

create_fn orvano_c99_create(void) { return CreateGrid; }
cells_fn orvano_c99_cells(void) { return GetCellsA; }
clear_fn orvano_c99_clear(void) { return Clear; }
