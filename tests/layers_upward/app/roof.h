// The roof may include the floor.
#pragma once

#include "shell/floor.h"
