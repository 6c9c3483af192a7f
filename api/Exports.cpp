#include "api/QorvaneInternal.h"

#include <qorvane/Qorvane.h>

CQorvaneInterface* VeltrinGetModule_Qorvane()
{
    return new CQorvaneInternal;
}

uint32_t VeltrinGetVersion_Qorvane()
{
    return 20140407;
}

uint32_t VeltrinGetDLLVersion_Qorvane()
{
    return 9611207;
}

int32_t DllRegisterServer()
{
    return 0;
}

int32_t DllUnregisterServer()
{
    return 0;
}
