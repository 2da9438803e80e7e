/* A loadable module for the CHModuleMgr tests. */
#ifndef VPN_TEST_MODULE_ANSWER
#define VPN_TEST_MODULE_ANSWER 42
#endif

int vpn_test_module_answer(void)
{
    return VPN_TEST_MODULE_ANSWER;
}
