// What the choice of a route does alike on every system: what the user asked for, and how the
// routes are named to them.
#include "Platform.h"

#include "Environment.h"

std::string RequestedRoute(const std::string& option) {
    return option.empty() ? Environment(RouteVariable) : option;
}

std::string RequestedLayout(const std::string& option) {
    return option.empty() ? Environment(LayoutVariable) : option;
}

std::string AutomaticChoice() {
    std::string choice;
    for (const RouteInfo& route : Routes())
        if (route.offered != nullptr)
            choice += (choice.empty() ? "" : "; ") + std::string(route.name) + " " + route.offered;
    return choice;
}

std::string UnknownRoute(const std::string& name) {
    std::string known;
    for (const RouteInfo& route : Routes())
        known += (known.empty() ? "" : ", ") + std::string(route.name);
    return "unknown way of typing '" + name + "' (known: " + known + ")";
}
