#pragma once

// The transmitter's register map as the end-to-end tests and benchmarks of the shared
// operations and of korvel-cli use it (the window's own suites have it in window_fixture.h),
// with a short timeout so that faults cost little time. The slaves hold, at these addresses,
// type 3 (TC K), -20.0, 1372.0 and 25.37 °C.
inline const char *const TRANSMITTER_JSON = R"({
  "timeout": 0.2,
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
  "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3},
  "min_scale": 10, "max_scale": 10
})";
