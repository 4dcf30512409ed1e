/*
 * Prints report texts to standard output, flushing after each one.
 */
#include "ClientDriverAPI/ClientErrorHandler.h"

#include <iostream>

namespace ClientDriverAPI {

void PrintReport(void*, const char* text, int) { std::cout << text << std::endl; }

}  // namespace ClientDriverAPI
