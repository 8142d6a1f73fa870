// sofa_writer.cpp - a SOFA file as netCDF-4 lays it out in HDF5.
//
// netCDF-4 keeps a dimension as an HDF5 dimension scale: a dataset named after the dimension,
// holding no data, whose CLASS attribute is "DIMENSION_SCALE" and whose NAME attribute reads
// "This is a netCDF dimension but not a netCDF variable." followed by the length (readers such
// as libmysofa take the length from that text). Each variable names its dimensions in a
// DIMENSION_LIST attribute (one object reference per axis), and each dimension lists its users in
// REFERENCE_LIST (variable reference and axis). The file keeps the creation order of links and
// attributes, as netCDF-4 does. Strings are fixed-length, null-terminated ASCII attributes.
#include "tests/sofa/sofa_writer.h"

#include <hdf5.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <utility>

namespace sofa_test {
namespace {

// An HDF5 identifier, closed with its own close function.
class Id {
  public:
    Id() = default;
    Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    Id(Id&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)), close_(o.close_) {}
    Id& operator=(Id&& o) noexcept {
        if (this != &o) {
            Reset();
            id_ = std::exchange(o.id_, H5I_INVALID_HID);
            close_ = o.close_;
        }
        return *this;
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    ~Id() { Reset(); }
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    hid_t release() { return std::exchange(id_, H5I_INVALID_HID); }

  private:
    void Reset() {
        if (id_ >= 0 && close_ != nullptr) close_(id_);
        id_ = H5I_INVALID_HID;
    }
    hid_t id_ = H5I_INVALID_HID;
    herr_t (*close_)(hid_t) = nullptr;
};

// HDF5's messages on stderr are silenced while the writer runs; the writer reports itself.
class QuietHdf5 {
  public:
    QuietHdf5() {
        H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietHdf5() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
    QuietHdf5(const QuietHdf5&) = delete;
    QuietHdf5& operator=(const QuietHdf5&) = delete;

  private:
    H5E_auto2_t func_ = nullptr;
    void* data_ = nullptr;
};

Id Space(const std::vector<hsize_t>& dims) {
    return Id(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
}

// One variable: its dataset's shape and storage, its SOFA attributes, and the data of its
// leading corner.
struct Variable {
    std::string name;
    std::vector<std::string> dims;
    std::vector<double> data;     // row-major over extent
    std::vector<hsize_t> extent;  // the part written; empty for all of it
    std::vector<hsize_t> chunk;   // empty for contiguous storage
    hid_t file_type = H5T_IEEE_F64LE;
    std::vector<std::pair<const char*, std::string>> attributes;  // Type, Units
};

// Writes the file in the order libmysofa needs: the dimensions, the variables with their
// attributes, the links between them, and the data last. The DIMENSION_LIST attributes keep their
// references in the file's global heap, which libmysofa finds only within the first 64 KiB of the
// file (it keeps the heap's address in 16 bits), so no data may come before it.
class Writer {
  public:
    bool Create(const std::string& path) {
        // Tracking the creation order gives the root group and the datasets version-2 object
        // headers, as in netCDF-4 files; libmysofa reads no older groups (and no files of the
        // newest format, superblock 3).
        Id fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
        H5Pset_link_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        H5Pset_attr_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        file_ = Id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl.get(), H5P_DEFAULT), H5Fclose);
        if (!file_.valid()) return Fail("cannot create " + path);
        root_ = Id(H5Gopen2(file_.get(), "/", H5P_DEFAULT), H5Gclose);
        return Check(root_.valid(), "cannot open the root group");
    }

    hid_t root() const { return root_.get(); }

    bool StringAttribute(hid_t object, const char* name, const std::string& value) {
        Id type(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(type.get(), value.size() + 1);
        H5Tset_strpad(type.get(), H5T_STR_NULLTERM);
        H5Tset_cset(type.get(), H5T_CSET_ASCII);
        Id space(H5Screate(H5S_SCALAR), H5Sclose);
        Id attr(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                H5Aclose);
        return Check(attr.valid() && H5Awrite(attr.get(), type.get(), value.c_str()) >= 0,
                     std::string("cannot write the attribute ") + name);
    }

    // A dimension of the given length, as a dimension scale that holds no data.
    bool Dimension(const std::string& name, hsize_t length) {
        lengths_[name] = length;
        Id space = Space({length});
        Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        H5Pset_attr_creation_order(dcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        Id set(H5Dcreate2(root(), name.c_str(), H5T_IEEE_F32BE, space.get(), H5P_DEFAULT,
                          dcpl.get(), H5P_DEFAULT),
               H5Dclose);
        if (!Check(set.valid(), "cannot create the dimension " + name)) return false;
        // The length right-aligned in ten places, as netCDF-4 prints it.
        char text[96];
        std::snprintf(text, sizeof text,
                      "This is a netCDF dimension but not a netCDF variable.%10llu",
                      static_cast<unsigned long long>(length));
        return StringAttribute(set.get(), "CLASS", "DIMENSION_SCALE") &&
               StringAttribute(set.get(), "NAME", text);
    }

    // The dataset of a variable over dimensions declared before, with its attributes; its data
    // is written by Finish. Chunked data is shuffled and deflated, as netCDF-4 compresses
    // (libmysofa reads compressed chunks only that way: deflated alone, they read as zeros).
    bool Define(Variable v) {
        std::vector<hsize_t> shape;
        for (const std::string& d : v.dims) shape.push_back(lengths_.at(d));
        if (v.extent.empty()) v.extent = shape;
        Id space = Space(shape);
        Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        H5Pset_attr_creation_order(dcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        if (!v.chunk.empty()) {
            H5Pset_chunk(dcpl.get(), static_cast<int>(v.chunk.size()), v.chunk.data());
            H5Pset_shuffle(dcpl.get());
            H5Pset_deflate(dcpl.get(), 6);
        }
        Id set(H5Dcreate2(root(), v.name.c_str(), v.file_type, space.get(), H5P_DEFAULT, dcpl.get(),
                          H5P_DEFAULT),
               H5Dclose);
        if (!Check(set.valid(), "cannot create the variable " + v.name)) return false;
        for (const auto& [name, value] : v.attributes) {
            if (!StringAttribute(set.get(), name, value)) return false;
        }
        variables_.push_back(std::move(v));
        return true;
    }

    // The links between variables and dimensions, then the data, then the file is closed.
    bool Finish() {
        if (!LinkDimensions()) return false;
        for (const Variable& v : variables_) {
            Id set(H5Dopen2(root(), v.name.c_str(), H5P_DEFAULT), H5Dclose);
            Id file_space(H5Dget_space(set.get()), H5Sclose);
            const std::vector<hsize_t> start(v.extent.size(), 0);
            H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start.data(), nullptr,
                                v.extent.data(), nullptr);
            Id memory = Space(v.extent);
            if (!Check(set.valid() && H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, memory.get(),
                                               file_space.get(), H5P_DEFAULT, v.data.data()) >= 0,
                       "cannot write " + v.name)) {
                return false;
            }
        }
        root_ = Id();
        return Check(H5Fclose(file_.release()) >= 0, "cannot close the file");
    }

    const std::string& error() const { return error_; }

  private:
    // Each variable lists the dimension scales of its axes in DIMENSION_LIST (a variable-length
    // list of one object reference per axis; libmysofa reads it as "M,R,N"), and each dimension
    // its users in REFERENCE_LIST (variable and axis), as the HDF5 dimension scale API does.
    bool LinkDimensions() {
        struct Use {
            hobj_ref_t dataset;
            int dimension;
        };
        std::map<std::string, std::vector<Use>> users;
        Id ref_vlen(H5Tvlen_create(H5T_STD_REF_OBJ), H5Tclose);
        for (const Variable& v : variables_) {
            std::vector<hobj_ref_t> scales(v.dims.size());
            std::vector<hvl_t> list(v.dims.size());
            for (std::size_t i = 0; i < v.dims.size(); ++i) {
                Use use{};
                if (H5Rcreate(&scales[i], root(), v.dims[i].c_str(), H5R_OBJECT, -1) < 0 ||
                    H5Rcreate(&use.dataset, root(), v.name.c_str(), H5R_OBJECT, -1) < 0) {
                    return Fail("cannot refer to the dimensions of " + v.name);
                }
                list[i].len = 1;
                list[i].p = &scales[i];
                use.dimension = static_cast<int>(i);
                users[v.dims[i]].push_back(use);
            }
            Id set(H5Dopen2(root(), v.name.c_str(), H5P_DEFAULT), H5Dclose);
            Id space = Space({v.dims.size()});
            Id attr(H5Acreate2(set.get(), "DIMENSION_LIST", ref_vlen.get(), space.get(),
                               H5P_DEFAULT, H5P_DEFAULT),
                    H5Aclose);
            if (!Check(attr.valid() && H5Awrite(attr.get(), ref_vlen.get(), list.data()) >= 0,
                       "cannot write the dimensions of " + v.name)) {
                return false;
            }
        }
        Id use_type(H5Tcreate(H5T_COMPOUND, sizeof(Use)), H5Tclose);
        H5Tinsert(use_type.get(), "dataset", HOFFSET(Use, dataset), H5T_STD_REF_OBJ);
        H5Tinsert(use_type.get(), "dimension", HOFFSET(Use, dimension), H5T_NATIVE_INT);
        for (const auto& [dim, uses] : users) {
            Id set(H5Dopen2(root(), dim.c_str(), H5P_DEFAULT), H5Dclose);
            Id space = Space({uses.size()});
            Id attr(H5Acreate2(set.get(), "REFERENCE_LIST", use_type.get(), space.get(),
                               H5P_DEFAULT, H5P_DEFAULT),
                    H5Aclose);
            if (!Check(attr.valid() && H5Awrite(attr.get(), use_type.get(), uses.data()) >= 0,
                       "cannot write the users of the dimension " + dim)) {
                return false;
            }
        }
        return true;
    }

    bool Fail(const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    bool Check(bool ok, const std::string& what) { return ok || Fail(what); }

    Id file_;
    Id root_;
    std::map<std::string, hsize_t> lengths_;
    std::vector<Variable> variables_;
    std::string error_;
};

bool Report(std::string* error, const std::string& what) {
    if (error != nullptr) *error = what;
    return false;
}

}  // namespace

bool WriteSofa(const std::string& path, const SofaFile& f, std::string* error) {
    const std::size_t m = f.directions.size();
    if (f.receivers < 1 || f.receivers > 2) return Report(error, "receivers must be 1 or 2");
    if (f.length < 1) return Report(error, "the impulse responses are empty");
    if (m == 0) return Report(error, "no directions");
    if (f.ir.size() != m * f.receivers * static_cast<std::size_t>(f.length)) {
        return Report(error, "ir does not hold directions x receivers x length samples");
    }
    hsize_t declared_m = m;
    hsize_t declared_n = static_cast<hsize_t>(f.length);
    if (f.huge) {
        if (f.huge->measurements < m || f.huge->length < declared_n) {
            return Report(error, "the declared size is smaller than the data");
        }
        declared_m = f.huge->measurements;
        declared_n = f.huge->length;
    }

    QuietHdf5 quiet;
    Writer w;
    if (!w.Create(path)) return Report(error, w.error());

    // The global attributes of SOFA 1.0 and SimpleFreeFieldHRIR 1.0.
    const std::pair<const char*, std::string> globals[] = {
        {"Conventions", "SOFA"},
        {"Version", "1.0"},
        {"SOFAConventions", f.conventions},
        {"SOFAConventionsVersion", "1.0"},
        {"APIName", "Halvora SOFA test writer"},
        {"APIVersion", "1.0"},
        {"ApplicationName", "Halvora tests"},
        {"ApplicationVersion", "1.0"},
        {"AuthorContact", "tests@halvora.invalid"},
        {"Organization", "Halvora"},
        {"License", "No license needed: synthetic data"},
        {"Title", "Synthetic head-related impulse responses"},
        {"DataType", f.data_type},
        {"RoomType", "free field"},
        {"DateCreated", "2026-01-01 00:00:00"},
        {"DateModified", "2026-01-01 00:00:00"},
        {"Comment", "Written for tests"},
        {"History", "Computed, not measured"},
        {"References", "Brown and Duda 1998; Woodworth 1938"},
        {"Origin", "Closed-form model"},
        {"DatabaseName", "Halvora synthetic"},
        {"ListenerShortName", "sphere"},
    };
    for (const auto& [name, value] : globals) {
        if (!w.StringAttribute(w.root(), name, value)) return Report(error, w.error());
    }

    // Dimensions in netCDF-4's order: each is declared before the variables that use it.
    const std::pair<const char*, hsize_t> dims[] = {
        {"I", 1}, {"C", 3},          {"R", static_cast<hsize_t>(f.receivers)},
        {"E", 1}, {"N", declared_n}, {"M", declared_m},
    };
    for (const auto& [name, length] : dims) {
        if (!w.Dimension(name, length)) return Report(error, w.error());
    }

    const std::vector<std::pair<const char*, std::string>> metres = {{"Type", "cartesian"},
                                                                     {"Units", "metre"}};
    std::vector<double> receivers = {0.0, kEarOffsetMetres, 0.0};
    if (f.receivers == 2) receivers.insert(receivers.end(), {0.0, -kEarOffsetMetres, 0.0});
    std::vector<double> sources;
    for (const Direction& d : f.directions) {
        sources.insert(sources.end(), {d.azimuth_deg, d.elevation_deg, d.radius_m});
    }
    const hsize_t r = static_cast<hsize_t>(f.receivers);
    // A huge declaration chunks the measurement axis, so that only the chunks written exist.
    std::vector<hsize_t> source_chunk;
    std::vector<hsize_t> ir_chunk;
    if (f.huge) source_chunk = {std::min<hsize_t>(declared_m, 1024), 3};
    if (f.compress || f.huge) ir_chunk = {1, r, declared_n};

    Variable variables[] = {
        {"ListenerPosition", {"I", "C"}, {0.0, 0.0, 0.0}, {}, {}, H5T_IEEE_F64LE, metres},
        {"ReceiverPosition", {"R", "C", "I"}, receivers, {}, {}, H5T_IEEE_F64LE, metres},
        {"SourcePosition",
         {"M", "C"},
         sources,
         {m, 3},
         source_chunk,
         H5T_IEEE_F64LE,
         {{"Type", "spherical"}, {"Units", "degree, degree, metre"}}},
        {"EmitterPosition", {"E", "C", "I"}, {0.0, 0.0, 0.0}, {}, {}, H5T_IEEE_F64LE, metres},
        {"ListenerUp", {"I", "C"}, {0.0, 0.0, 1.0}, {}, {}, H5T_IEEE_F64LE, metres},
        {"ListenerView", {"I", "C"}, {1.0, 0.0, 0.0}, {}, {}, H5T_IEEE_F64LE, metres},
        {"Data.IR",
         {"M", "R", "N"},
         f.ir,
         {m, r, static_cast<hsize_t>(f.length)},
         ir_chunk,
         f.sample_type == SampleType::kFloat32 ? H5T_IEEE_F32LE : H5T_IEEE_F64LE,
         {}},
        {"Data.SamplingRate", {"I"}, {f.sample_rate}, {}, {}, H5T_IEEE_F64LE, {{"Units", "hertz"}}},
        {"Data.Delay", {"I", "R"}, std::vector<double>(r, 0.0), {}, {}, H5T_IEEE_F64LE, {}},
    };
    for (Variable& v : variables) {
        if (!w.Define(std::move(v))) return Report(error, w.error());
    }
    if (!w.Finish()) return Report(error, w.error());
    return true;
}

}  // namespace sofa_test
