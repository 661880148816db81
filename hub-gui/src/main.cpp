// zentarix-hub: the program. Everything happens in hub_main.

#include "zentarix/hub/startup.hpp"

int main() { zentarix::hub::hub_main(); }
