// The UI robot, for tests and for tools that play the user.
#pragma once

#include "../../user/robot.h"
