// A floor header that reaches up into the roof: the layer check must reject it.
#pragma once

#include "app/roof.h"
