/* A loadable module for the CHModuleMgr tests. */
int vpn_test_module_answer(void)
{
    return 42;
}
