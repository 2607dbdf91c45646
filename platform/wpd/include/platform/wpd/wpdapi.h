// What libkp_wpd exports (its entry points are looked up by name); everything else in it is
// hidden.
#pragma once

#define KP_WPD_API __attribute__((visibility("default")))
