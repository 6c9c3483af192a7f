// One engine's share in the process-wide log file, which is open from the first Init to the last Release.
// Each running engine owns one; any thread may make or destroy it.
#pragma once

class EngineLogUse {
public:
    EngineLogUse();
    ~EngineLogUse();
    EngineLogUse(const EngineLogUse&) = delete;
    EngineLogUse& operator=(const EngineLogUse&) = delete;
};
