// What refhost.dll writes into the registry for each class it serves.
#pragma once

#include <string>
#include <vector>

namespace refhost::server {

struct ServedClass {
  std::string clsid;  // "{12DA05C6-1AF7-4273-A43E-6A37D999F86B}"
  std::string name;   // "refhost HostVideoCodec"
};

std::vector<ServedClass> ServedClasses();

}  // namespace refhost::server
