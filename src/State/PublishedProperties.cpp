// The published properties have no behaviour of their own; this file gives their change signals
// a home in the library.

#include "State/PublishedProperties.h"

#include "moc_PublishedProperties.cpp"
