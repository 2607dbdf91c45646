// What libkp_wpdsim exports; everything else in it is hidden.
#pragma once

#define KP_WPDSIM_API __attribute__((visibility("default")))
