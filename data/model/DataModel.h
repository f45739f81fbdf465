/*
 * Declares the value types as a shallow hierarchy under Object, which supplies the id, a virtual
 * destructor and the virtual description(); Operation stands outside it. The fields are public and
 * unchecked, so whoever fills an object answers for its ranges. Links such as a city's state are
 * plain numbers rather than pointers, while a Radio owns its streams and frequencies by value.
 * Default-constructed objects start with zero, false or empty fields, except for the id of -1 in
 * Frequency and LastOpenURL.
 */
#pragma once

// Value classes that carry one catalogue or user-data row, or one feed node, between the SQLite
// layer, the feed extractor and the object layer. They hold data only.

#include <cstdint>
#include <string>
#include <vector>

namespace RNV::Data {

// Codes kept in user_selected_entities.
enum EntityType : int64_t {
    // The enumerators convert to int64_t without a cast, so they can be assigned to Entity::type;
    // the way back needs a static_cast. Renumbering one would change the meaning of rows already
    // stored.
    EntityTypeRadio = 0,
    EntityTypeTop = 1,
    EntityTypePodcast = 2,
    EntityTypeAppMusic = 3,
    EntityTypeUserAddedRadio = 4,
    EntityTypeNews = 5,
};

// Counterpart of EntityType for Entity::subtype. Both enums start at 0, so a default-constructed
// Entity reads as a favourite radio.
enum EntitySubtype : int64_t {
    EntitySubtypeFavorite = 0,
    EntitySubtypeRecent = 1,
    EntitySubtypeNoListen = 2,
};

// Concrete base, so it can be created and copied alone. Storing a derived object in an Object by
// value slices it: just the id remains and description() falls back to the "object(5)" form. Use a
// pointer or reference to keep the override.
class Object {
public:
    Object() = default;
    // explicit stops a bare number from turning into an Object by accident.
    explicit Object(int64_t id_) : id(id_) {}
    // Declaring the copy operations and the destructor suppresses the implicit moves, so moving an
    // Object copies the id. Derived classes that declare none of these, such as Country, still get
    // implicit moves that move their strings.
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object() = default;
    virtual std::string description() const;

    int64_t id = 0;
};

// Its declared copy operations and destructor leave it without a move constructor: a
// std::vector<Genre> that grows copies its elements and destroys the old ones, and each of those
// destructions logs a line. Calling reserve() beforehand avoids that.
class Genre : public Object {
public:
    Genre() = default;
    Genre(int64_t id_, std::string name_);
    Genre(const Genre&) = default;
    Genre& operator=(const Genre&) = default;
    ~Genre();
    std::string description() const override;

    std::string name;
};

class Country : public Object {
public:
    Country() = default;
    Country(int64_t id_, std::string name_, std::string code_, bool use_states_, bool enabled_);
    std::string description() const override;

    std::string name;
    std::string code;
    bool use_states = false;
    bool enabled = false;
};

class State : public Object {
public:
    State() = default;
    State(int64_t id_, std::string name_, int64_t country_);
    std::string description() const override;

    std::string name;
    int64_t country = 0;
};

class City : public Object {
public:
    City() = default;
    City(int64_t id_, std::string name_, int64_t state_, int64_t country_, double latitude_, double longitude_);
    std::string description() const override;

    std::string name;
    int64_t state = 0;
    int64_t country = 0;
    // Both coordinates default to 0.0, which is also a valid position, so an unset location cannot
    // be told from a city at 0, 0.
    double latitude = 0.0;
    double longitude = 0.0;
};

class Stream : public Object {
public:
    Stream() = default;
    Stream(int64_t id_, std::string url_, int64_t rank_, int64_t quality_);
    std::string description() const override;

    std::string url;
    int64_t rank = 0;
    int64_t quality = 0;
};

// Frequencies have no identity of their own: id is always -1.
class Frequency : public Object {
public:
    Frequency() : Object(-1) {}
    Frequency(std::string frequency_, int64_t city_);
    std::string description() const override;

    std::string frequency;
    int64_t city = 0;
};

// A user selection: id of the selected object, EntityType, EntitySubtype.
class Entity : public Object {
public:
    Entity() = default;
    Entity(int64_t id_, int64_t type_, int64_t subtype_);
    std::string description() const override;

    int64_t type = 0;
    int64_t subtype = 0;
};

class Podcast : public Object {
public:
    Podcast() = default;
    Podcast(int64_t id_, std::string name_, std::string artist_, std::string image_url_, std::string country_code_);
    std::string description() const override;

    std::string name;
    std::string artist;
    std::string image_url;
    std::string country_code;
};

class Banner : public Object {
public:
    Banner() = default;
    Banner(int64_t id_, std::string image_url_, std::string link_);
    std::string description() const override;

    std::string image_url;
    std::string link;
};

class Radio : public Object {
public:
    Radio() = default;
    // The argument order differs from the field order.
    Radio(int64_t id_, int64_t ord_, std::string name_, std::string search_terms_, std::string image_url_,
          int64_t country_, bool enabled_, bool hidden_, bool has_metadata_, std::string city_and_frequency_);
    std::string description() const override;

    std::string name;
    std::string search_terms;
    std::string image_url;
    int64_t country = 0;
    int64_t ord = 0;
    bool enabled = false;
    bool hidden = false;
    bool has_metadata = false;
    std::string city_and_frequency;
    // Held by value, so copying a Radio copies its lists too, and a reference to an element breaks
    // when the vector reallocates.
    std::vector<Stream> streams;
    std::vector<Frequency> frequencies;
    // Plain ids, not Genre objects, so copying or destroying a Radio writes no ~Genre log lines.
    std::vector<int64_t> genres;
};

class Record : public Object {
public:
    Record() = default;
    // image_url and record_date swap places against the field order.
    Record(int64_t id_, std::string name_, std::string file_name_, std::string image_url_, std::string record_date_,
           int64_t top_id_);
    std::string description() const override;

    std::string name;
    std::string file_name;
    std::string record_date;
    std::string image_url;
    int64_t top_id = 0;
};

// Both a type of its own and the base of Music; assigning a Music to a Top by value drops
// country_code.
class Top : public Object {
public:
    Top() = default;
    Top(int64_t id_, std::string name_, std::string artist_, std::string stream_url_, std::string itunes_url_,
        std::string image_url_);
    std::string description() const override;

    std::string name;
    std::string artist;
    std::string stream_url;
    std::string itunes_url;
    std::string image_url;
};

class Music : public Top {
public:
    Music() = default;
    Music(int64_t id_, std::string name_, std::string artist_, std::string stream_url_, std::string itunes_url_,
          std::string image_url_, std::string country_code_);
    std::string description() const override;

    std::string country_code;
};

// Its constructor takes a signed id, unlike the other three event classes, whose uint64_t ids are
// cast on the way into Object.
class AppUsageEvt : public Object {
public:
    AppUsageEvt() = default;
    AppUsageEvt(int64_t id_, std::string session_id_, std::string date_, int64_t startup_);
    std::string description() const override;

    int64_t startup = 0;
    std::string session_id;
    std::string date;
};

class AppSearchEvt : public Object {
public:
    AppSearchEvt() = default;
    // date is the first field but the last argument; the four strings share one type, so the
    // compiler does not notice a wrong order.
    AppSearchEvt(uint64_t id_, std::string search_term_, std::string origin_of_search_, std::string country_code_,
                 std::string date_);
    std::string description() const override;

    std::string date;
    std::string search_term;
    std::string country_code;
    std::string origin_of_search;
};

class AppPlaybackEvt : public Object {
public:
    AppPlaybackEvt() = default;
    // error_code and error_description swap places against the field order.
    AppPlaybackEvt(uint64_t id_, uint64_t radio_, std::string start_date_, std::string play_date_,
                   std::string end_date_, uint64_t success_, uint64_t stream_, std::string stream_url_,
                   uint64_t metadata_, std::string error_domain_, int64_t error_code_,
                   std::string error_description_);
    std::string description() const override;

    uint64_t radio = 0;
    std::string start_date;
    std::string play_date;
    std::string end_date;
    // A uint64_t rather than a bool, so the type itself does not limit the value to 0 and 1.
    uint64_t success = 0;
    uint64_t stream = 0;
    std::string stream_url;
    uint64_t metadata = 0;
    std::string error_domain;
    std::string error_description;
    // -1 when the test had no error.
    int64_t error_code = 0;
};

class AppSongEvt : public Object {
public:
    AppSongEvt() = default;
    AppSongEvt(uint64_t id_, uint64_t radio_, uint64_t song_, std::string start_date_, std::string end_date_,
               uint64_t was_zapping_, std::string metadata_);
    std::string description() const override;

    uint64_t radio = 0;
    uint64_t song = 0;
    std::string start_date;
    std::string end_date;
    uint64_t was_zapping = 0;
    // Text here but a number in AppPlaybackEvt, so the two metadata fields are not
    // interchangeable.
    std::string metadata;
};

// id is -1 when read back.
class LastOpenURL : public Object {
public:
    LastOpenURL() : Object(-1) {}
    // The first number is the radio, not an id: arguments 12 and 3 give radio 12, stream 3 and id
    // -1.
    LastOpenURL(int64_t radio_, int64_t stream_, std::string stream_url_);
    std::string description() const override;

    int64_t radio = 0;
    int64_t stream = 0;
    std::string stream_url;
};

// A plain aggregate without Object's id or virtual functions. Brace initialisation follows the
// field order, so {5, 1, 0, 900} means object 5, operation type 1, object type 0 and timestamp
// 900; the fields share one type, so a wrong order still compiles.
struct Operation {
    int64_t object_id = 0;
    int64_t operation_type = 0;
    int64_t object_type = 0;
    int64_t timestamp = 0;
};

}  // namespace RNV::Data
