// Snapshots of the maker's pool APIs, filled by the pool-data poller.
#pragma once

struct PellixInfo {};
struct RotavenInfo {};
struct OrvantsInfo {};
