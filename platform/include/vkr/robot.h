// The UI robot, for tests and for tools that play the user.
#pragma once
#ifndef VKR_INCLUDE_VKR_ROBOT_H
#define VKR_INCLUDE_VKR_ROBOT_H

#include "../../user/robot.h"
#endif // VKR_INCLUDE_VKR_ROBOT_H
