// The services library's own translation unit; the parts add their sources.
namespace pym_services {
extern const int kLibrary = 1;
}
