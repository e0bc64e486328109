#pragma once
void RegisterProtocols();  // the address registry's prefixes, installed when avformat loads
