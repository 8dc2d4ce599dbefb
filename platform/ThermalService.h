#pragma once
#include <memory>
#include <string>

namespace CameraHalThermal {

class ThermalEscapeObserver {
public:
    virtual int GetThermalLevel() = 0;
    virtual ~ThermalEscapeObserver() = default;
};

class ThermalService {
public:
    static ThermalService* GetInstance();
    // Empty when the service has no observer of that name.
    std::shared_ptr<ThermalEscapeObserver> GetThermalEscapeObserver(const std::string& name);

private:
    ThermalService() = default;
};

}  // namespace CameraHalThermal
