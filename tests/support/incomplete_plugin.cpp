// A plug-in that lacks most entry points, for the host's error when one is missing.
extern "C" __attribute__((visibility("default"))) void *DataCom()
{
    return 0;
}
extern "C" __attribute__((visibility("default"))) void *ComCommunication()
{
    return 0;
}
