// The answers to body, page, data and cell requests.
#include "engine/Get.h"
