// What libkp_zhost exports (its entry points are looked up by name); everything else in it is
// hidden.
#pragma once

#define KP_ZHOST_API __attribute__((visibility("default")))
