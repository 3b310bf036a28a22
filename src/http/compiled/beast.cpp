// Beast's object code, compiled once for the whole program.
#include <boost/beast/src.hpp>
