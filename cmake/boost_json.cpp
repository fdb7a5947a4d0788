// Boost.JSON, header-only, for the builds that have no compiled Boost (MinGW-w64).
#include <boost/json/src.hpp>
