// An object created by an interface description. Once every object of the
// description exists and their references are connected, the loader calls
// awakeFromNib on each.
#pragma once

class InterfaceObject {
public:
    virtual ~InterfaceObject() = default;
    virtual void awakeFromNib() {}
};
