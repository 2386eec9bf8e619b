// Property sheets, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_PRSHT_H
#define VKR_INCLUDE_PRSHT_H

#include "windows.h"
#include "vkr/win/prsht.h"
#endif // VKR_INCLUDE_PRSHT_H
