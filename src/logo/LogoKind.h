#pragma once

namespace flashweld {

// The three start-up pictures that the image stores.
enum class LogoKind { Boot, Menu, Radio };

}  // namespace flashweld
