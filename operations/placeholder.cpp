#include "operations/routines.h"
