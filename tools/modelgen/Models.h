// modelgen: the generated content, one function per file; each returns the file's bytes.
// path is the file below the output folder ("Modelle/Gebaeude/Haus.kxmodel").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TContent = std::vector<uint8_t>;

// Unit solids the program scales to the size in cm: plain meshes with one part.
TContent BoxMesh(const std::string& path);
TContent SphereMesh(const std::string& path);
TContent CylinderMesh(const std::string& path);
TContent RampMesh(const std::string& path);

// Scenery.cpp
TContent Laubbaum(const std::string& path);
TContent Nadelbaum(const std::string& path);
TContent Busch(const std::string& path);
TContent Haus(const std::string& path);
TContent Lampe(const std::string& path);
TContent Lokschuppen(const std::string& path);
TContent LokschuppenVerbindung(const std::string& path);

// Railway.cpp
TContent Schranke(const std::string& path);
TContent Oberleitungsmast(const std::string& path);
TContent Lok(const std::string& path);
TContent Wagen(const std::string& path);
TContent Formsignal(const std::string& path);
