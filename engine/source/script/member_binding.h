/*
 * Turns pointers to C++ member functions into factories that scripts can call. The IdIndex
 * templates near the end pick a factory class by the form of the member pointer; that factory is
 * also the value class of the bound members it makes, so it later receives call, deref or assign
 * with the object's slot as payload. These look the object up by slot, convert script values
 * through ArgConverter, run the native member and convert its result with ResultConverter. Because
 * the lookup is repeated on each use, a bound member that outlives its object finds null instead
 * of a dangling pointer. ScriptBound supplies the class side: the interface key through which
 * BoundClassInfo recognises objects passed as arguments.
 */
#pragma once

// Binding of native member functions to script members: argument and result conversions, the factory
// families, and registration into a class's member table.
//
// A bound class (derived from LibraryHelper) that scripts may pass as an argument declares
//     static constexpr uint32_t script_type_key = ...;       // answered by its get_interface
//     static constexpr const char* script_type_name = "<Name>";  // used in the argument type-check text
// and optionally
//     static constexpr const char* script_signature_name = "Name";       // signature word of a pointer to it
//     static constexpr const char* script_cref_signature_name = "Name";  // ... of a const reference to it
// (both "object" when absent).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/id_index.h"
#include "script/library.h"
#include "script/member_factory.h"
#include "script/number_conversion.h"
#include "script/script_errors.h"
#include "script/script_value.h"

namespace kst {
// Declarations are enough here, because SignatureName is specialised on these types without using
// their size or members. Code that binds a member taking or returning one by value needs the full
// definition.
struct Vector3;
struct GQuat;
struct Polar;
}  // namespace kst

namespace kst::script {

// ---- bound classes

template <class T>
inline constexpr bool is_bound_class_v = std::is_base_of_v<LibraryHelper, std::remove_cv_t<T>>;

// Const is stripped first, so Foo* and const Foo* parameters read the same constants. They are
// read inside function bodies, so a class without them fails to compile only once a binding uses
// it in a way that needs them.
template <class T>
struct BoundClassInfo {
    using Class = std::remove_cv_t<T>;

    static uint32_t type_key() { return Class::script_type_key; }

    // The text stops after "of type " because ArgConverter::convert appends the type name of the
    // value it was given.
    static std::string type_check_text() {
        return std::string("Value is not of type ") + Class::script_type_name + " it is of type ";
    }

    static std::string pointer_signature() {
        // Class depends on T, so a missing constant makes the test false and selects the fallback
        // instead of stopping compilation. Ordinary name lookup applies: a class without its own
        // constant shows the one it inherits from a bound base.
        if constexpr (requires { Class::script_signature_name; }) {
            return Class::script_signature_name;
        } else {
            return "object";
        }
    }

    static std::string cref_signature() {
        if constexpr (requires { Class::script_cref_signature_name; }) {
            return Class::script_cref_signature_name;
        } else {
            return "object";
        }
    }

    // The object of a value, found through the class's interface key; null when the value does not answer it.
    static Class* from_value(const ScriptValue& value) {
        void* found = value.get_interface(type_key());
        if (found == nullptr) return nullptr;
        // The void pointer has to hold a ScriptInterface address, as ScriptBound::get_interface
        // hands out. ScriptInterface is a second base beside Library, so its address generally
        // differs from the object's; the first cast must name the stored type, and the second
        // applies the offset.
        return static_cast<Class*>(static_cast<ScriptInterface*>(found));
    }
};

// ---- signature words of plain types (other libraries specialise it for their value types)

template <class T>
struct SignatureName {
    // The fallback for a type without a specialisation. None below covers bool or idstring, so
    // with this header alone they read as "object".
    static constexpr std::string_view value = "object";
};
template <>
struct SignatureName<int> {
    static constexpr std::string_view value = "number";
};
template <>
struct SignatureName<unsigned int> {
    static constexpr std::string_view value = "number";
};
template <>
struct SignatureName<float> {
    static constexpr std::string_view value = "number";
};
template <>
struct SignatureName<std::string> {
    static constexpr std::string_view value = "string";
};
template <>
struct SignatureName<kst::Vector3> {
    static constexpr std::string_view value = "Vector3";
};
template <>
struct SignatureName<kst::GQuat> {
    static constexpr std::string_view value = "Rotation";
};
template <>
struct SignatureName<kst::Polar> {
    static constexpr std::string_view value = "Polar";
};

// Depends on a template parameter so that the static_assert in a final else branch is judged only
// when that branch is instantiated. A plain false there could reject the template for every type.
template <class>
inline constexpr bool always_false_v = false;

// ---- argument conversion, from a script value to a parameter of type P

template <class P>
struct ArgConverter {
    using Decayed = std::remove_cvref_t<P>;
    // The two flags decide what a converted argument is held as until the call. A bound class
    // taken by pointer or reference is held as a pointer to the live object, so it is not copied;
    // other types are held by value. For example, const std::string& is held as std::string, and
    // const Foo& with a bound Foo as Foo*.
    static constexpr bool bound_pointer =
        std::is_pointer_v<Decayed> && is_bound_class_v<std::remove_pointer_t<Decayed>>;
    static constexpr bool bound_reference = std::is_reference_v<P> && is_bound_class_v<Decayed>;
    using Holder = std::conditional_t<bound_pointer, Decayed, std::conditional_t<bound_reference, Decayed*, Decayed>>;

    static Holder convert(const ScriptValue& value) {
        // The order of the branches matters: std::string and ScriptValue are classes too and would
        // fall into the value_cast branch if it came earlier. An unsigned int parameter has no
        // branch and stops at the static_assert, although ResultConverter accepts it as a result.
        if constexpr (bound_pointer) {
            using Info = BoundClassInfo<std::remove_pointer_t<Decayed>>;
            if (auto* object = Info::from_value(value)) return object;
            // Void is tested only after the interface lookup has failed. It becomes a null
            // pointer, so a bound member with a pointer parameter must expect null; a value of
            // another type throws.
            if (value.is_void()) return nullptr;
            throw KSError(Info::type_check_text() + value.type_name());
        } else if constexpr (bound_reference) {
            using Info = BoundClassInfo<Decayed>;
            // Unlike the pointer case there is no way out for void, since a reference needs an
            // object; void gets the same type error as a wrong class.
            if (auto* object = Info::from_value(value)) return object;
            throw KSError(Info::type_check_text() + value.type_name());
        } else if constexpr (std::is_same_v<Decayed, std::string>) {
            return value.to_string();
        } else if constexpr (std::is_same_v<Decayed, float>) {
            return value.to_number();
        } else if constexpr (std::is_same_v<Decayed, int>) {
            // The number arrives as a float, which holds whole numbers exactly only up to
            // 16777216, so an int argument of 16777217 cannot get through unchanged.
            return trunc_to_i32(value.to_number());
        } else if constexpr (std::is_same_v<Decayed, bool>) {
            return value.to_bool();
        } else if constexpr (std::is_same_v<Decayed, idstring>) {
            return value.to_idstring();
        } else if constexpr (std::is_same_v<Decayed, ScriptValue>) {
            return value;
        } else if constexpr (std::is_same_v<Decayed, long> || std::is_same_v<Decayed, long long>) {
            // Lets long through only where it has 64 bits, so that the cast from long long loses
            // nothing. Where long has 32 bits, such a parameter fails to compile.
            static_assert(sizeof(Decayed) == 8);
            return static_cast<Decayed>(value_cast<long long>(value));
        } else if constexpr (std::is_class_v<Decayed>) {
            return value_cast<Decayed>(value);
        } else {
            static_assert(always_false_v<P>, "no script conversion for this parameter type");
        }
    }

    // Each branch yields a reference, kept as one by decltype(auto): the parameter's own reference
    // type, or an rvalue from which a by-value parameter is move-constructed. The holder must
    // therefore outlive the native call, and it may be left moved-from, so pass it only once.
    static decltype(auto) pass(Holder& held) {
        if constexpr (bound_reference) {
            return static_cast<P>(*held);
        } else if constexpr (std::is_reference_v<P>) {
            return static_cast<P>(held);
        } else {
            return std::move(held);
        }
    }

    static std::string signature() {
        if constexpr (bound_pointer) {
            return BoundClassInfo<std::remove_pointer_t<Decayed>>::pointer_signature();
        } else if constexpr (bound_reference) {
            return BoundClassInfo<Decayed>::cref_signature();
        } else {
            // The decayed type is looked up, so const std::string& shows as "string", just like
            // std::string.
            return std::string(SignatureName<Decayed>::value);
        }
    }
};

// ---- result conversion, from a native result of type R to a script value

template <class R>
struct ResultConverter {
    using Decayed = std::remove_cvref_t<R>;

    // The branches test R, the member's declared result type. A bound class returned by reference
    // thus goes through its own to_script_value, while one returned by value reaches the general
    // class branch and make_value.
    template <class Result>
    static ScriptValue convert(Result&& result) {
        if constexpr (std::is_pointer_v<Decayed> && is_bound_class_v<std::remove_pointer_t<Decayed>>) {
            using Class = std::remove_cv_t<std::remove_pointer_t<Decayed>>;
            // Const is dropped because a script value has no notion of it: an object returned as
            // const Foo* is open to scripts like any other. A null result stays null through both
            // casts.
            return ScriptValue::from_object(static_cast<LibraryHelper*>(const_cast<Class*>(result)));
        } else if constexpr (std::is_reference_v<R> && is_bound_class_v<Decayed>) {
            // The const_cast is needed because to_script_value is a non-const virtual.
            return const_cast<std::remove_cv_t<Decayed>&>(result).to_script_value();
        } else if constexpr (std::is_same_v<Decayed, bool>) {
            return ClassBoolean::make_value(result);
        } else if constexpr (std::is_same_v<Decayed, int>) {
            return ClassNumber::make_value_from_int(result);
        } else if constexpr (std::is_same_v<Decayed, unsigned int>) {
            // Going through float rounds large values: 4294967295 becomes 4294967296.
            return ClassNumber::make_value(static_cast<float>(result));
        } else if constexpr (std::is_same_v<Decayed, float>) {
            return ClassNumber::make_value(result);
        } else if constexpr (std::is_same_v<Decayed, std::string>) {
            return ClassString::make_value(result);
        } else if constexpr (std::is_same_v<Decayed, idstring>) {
            return ClassString::make_value_from_id(result);
        } else if constexpr (std::is_same_v<Decayed, ScriptValue>) {
            return ScriptValue(result);
        } else if constexpr (std::is_same_v<Decayed, long> || std::is_same_v<Decayed, long long>) {
            static_assert(sizeof(Decayed) == 8);
            return make_value<long long>(static_cast<long long>(result));
        } else if constexpr (std::is_class_v<Decayed>) {
            return make_value<Decayed>(result);
        } else {
            static_assert(always_false_v<R>, "no script conversion for this result type");
        }
    }

    static std::string signature() {
        if constexpr (std::is_pointer_v<Decayed> && is_bound_class_v<std::remove_pointer_t<Decayed>>) {
            return BoundClassInfo<std::remove_pointer_t<Decayed>>::pointer_signature();
        } else if constexpr (std::is_reference_v<R> && is_bound_class_v<Decayed>) {
            return BoundClassInfo<Decayed>::cref_signature();
        } else {
            return std::string(SignatureName<Decayed>::value);
        }
    }
};

namespace binding_detail {

// Selects the K-th type of the pack; the tuple is used only as a type and is not constructed.
template <size_t K, class... A>
using nth_t = std::tuple_element_t<K, std::tuple<A...>>;

template <class... A>
std::string parameter_list() {
    // The fold runs left to right and puts a comma before a word unless the text is still empty,
    // so the parameters (int, const std::string&) give "number, string".
    std::string text;
    ((text += (text.empty() ? "" : ", "), text += ArgConverter<A>::signature()), ...);
    return text;
}

template <class R>
std::string result_suffix() {
    // Without this branch a void member would show ":object", the fallback word of SignatureName.
    if constexpr (std::is_void_v<R>) {
        return std::string();
    } else {
        std::string text(":");
        text += ResultConverter<R>::signature();
        return text;
    }
}

}  // namespace binding_detail

// ---- member functions with zero to five converted arguments

template <class R, class C, bool IsConst, class... A>
class TMMethodFactory final : public TMFactoryBase {
public:
    static_assert(sizeof...(A) <= 5, "bound members take at most five converted arguments");
    using Pointer = std::conditional_t<IsConst, R (C::*)(A...) const, R (C::*)(A...)>;

    TMMethodFactory(Pointer member, ArgList defaults) : TMFactoryBase(std::move(defaults)), member_(member) {}

    ScriptValue call(uint32_t payload, const ArgList& arguments) override {
        constexpr size_t count = sizeof...(A);
        if constexpr (count == 0) {
            // With no parameters the required count is 0, so the check can fail only for a
            // destroyed object; surplus arguments are ignored.
            LibraryHelper* object = object_at(payload);
            check_call(object, 0, arguments, payload);
            return invoke(static_cast<C*>(object), arguments, std::index_sequence<>{});
        } else {
            ArgList extended;
            const ArgList* used = &arguments;
            // The list is copied only when arguments are missing and defaults exist; otherwise
            // used keeps pointing at the caller's list. With three parameters, one argument and
            // defaults {5, 7}, the extended list is {argument, 5, 7}. With {7} alone nothing is
            // added, and check_call reports the shortage.
            if (arguments.size() < count && !defaults.empty()) {
                extended = apply_default_arguments(arguments, count);
                used = &extended;
            }
            LibraryHelper* object = object_at(payload);
            // Must come before invoke, which uses the object and reads arguments[0] to
            // arguments[count - 1] without checks of its own. It tests the extended list, so
            // defaults count as given arguments; arguments beyond count pass and are ignored.
            check_call(object, count, *used, payload);
            // The cast is unchecked. It relies on this factory being bound only to objects that
            // really are a C, which holds when it sits in the member table of C or of a class
            // derived from it.
            return invoke(static_cast<C*>(object), *used, std::make_index_sequence<count>{});
        }
    }

    // For int (C::*)(float, const std::string&) this gives "<member(number, string):number>"; with
    // a void result, "<member(number, string)>".
    std::string signature() const override {
        std::string text("<member(");
        text += binding_detail::parameter_list<A...>();
        text += ")";
        text += binding_detail::result_suffix<R>();
        text += ">";
        return text;
    }

private:
    template <size_t K, class Holders>
    static void convert_one(Holders& holders, const ArgList& arguments) {
        std::get<K>(holders).emplace(ArgConverter<binding_detail::nth_t<K, A...>>::convert(arguments[K]));
    }

    // Converts every argument before the member runs, so a failed conversion throws without the
    // member having been called. The optionals let the holders start empty and be filled in
    // reverse: with three parameters, 2, then 1, then 0. Holder types need no default constructor
    // that way.
    template <size_t... I>
    ScriptValue invoke(C* self, const ArgList& arguments, std::index_sequence<I...>) {
        constexpr size_t count = sizeof...(A);
        std::tuple<std::optional<typename ArgConverter<A>::Holder>...> holders;
        // From the last parameter to the first, so that the error names the last wrong argument.
        (convert_one<count - 1 - I>(holders, arguments), ...);
        (void)arguments;
        if constexpr (std::is_void_v<R>) {
            (self->*member_)(ArgConverter<A>::pass(*std::get<I>(holders))...);
            return ScriptValue();
        } else {
            // The holders live until the result has been converted, so a member may return a
            // reference to one of its arguments.
            return ResultConverter<R>::convert((self->*member_)(ArgConverter<A>::pass(*std::get<I>(holders))...));
        }
    }

    Pointer member_;
};

// ---- member functions that take the whole argument list

template <class R, class C, bool IsConst>
class TMGeneralMethodFactory final : public TMFactoryBase {
public:
    using Pointer = std::conditional_t<IsConst, R (C::*)(const ArgList&) const, R (C::*)(const ArgList&)>;

    explicit TMGeneralMethodFactory(Pointer member) : member_(member) {}

    ScriptValue call(uint32_t payload, const ArgList& arguments) override {
        LibraryHelper* object = object_at(payload);
        // The count 0 means only a destroyed object is refused. No defaults are applied either, so
        // the member has to check the list's size itself before indexing it.
        check_call(object, 0, arguments, payload);
        C* self = static_cast<C*>(object);
        if constexpr (std::is_void_v<R>) {
            (self->*member_)(arguments);
            return ScriptValue();
        } else {
            return ResultConverter<R>::convert((self->*member_)(arguments));
        }
    }

    std::string signature() const override {
        std::string text("<member(...)");
        text += binding_detail::result_suffix<R>();
        text += ">";
        return text;
    }

private:
    Pointer member_;
};

// ---- properties: read through the getter, assigned through the setter

// What both property forms share: apart from assignment and the type name, every use of a property reads its
// current value, so ".string", ".number" and ".boolean" convert the value, not the binding.
class TMPropertyBase : public TMFactoryBase {
public:
    // Arguments go to the value the getter returned, not to the getter: calling a property that
    // holds a function calls that function.
    ScriptValue call(uint32_t payload, const ArgList& arguments) override { return deref(payload).call(arguments); }

    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override {
        // For object.position.x the getter of position runs first, and x is then looked up in the
        // value it returned.
        const ScriptValue current = deref(payload);
        return current.get_member(name, must_exist);
    }

    // Each conversion runs the getter again. For a destroyed object the deref of both property
    // forms gives the void value, so void is converted and nothing is thrown.
    float to_number(uint32_t payload) override { return deref(payload).to_number(); }
    std::string to_string(uint32_t payload) override { return deref(payload).to_string(); }
    bool to_bool(uint32_t payload) override { return deref(payload).to_bool(); }
};

// T and SetArg are separate, so a getter returning const std::string& can be paired with a setter
// taking std::string. GetConst affects the getter's pointer type only; the setter is a non-const
// member.
template <class C, class T, bool GetConst, class SetArg>
class TMPropertyFactory final : public TMPropertyBase {
public:
    using Getter = std::conditional_t<GetConst, T (C::*)() const, T (C::*)()>;
    using Setter = void (C::*)(SetArg);

    TMPropertyFactory(Setter setter, Getter getter) : setter_(setter), getter_(getter) {}

    ScriptValue deref(uint32_t payload) override {
        LibraryHelper* object = object_at(payload);
        // Reading a property of a destroyed object quietly gives void, whereas assign throws.
        if (object == nullptr) return ScriptValue();
        return ResultConverter<T>::convert((static_cast<C*>(object)->*getter_)());
    }

    void assign(uint32_t payload, ScriptValue value) override {
        LibraryHelper* object = object_at(payload);
        if (object == nullptr) throw KSError("Object already destroyed");
        // Kept in a named local because pass takes the holder by reference and returns a reference
        // into it. A value that does not convert throws here, before the setter runs, so the
        // property keeps its old value.
        auto held = ArgConverter<SetArg>::convert(value);
        (static_cast<C*>(object)->*setter_)(ArgConverter<SetArg>::pass(held));
    }

    std::string signature() const override {
        std::string text("<");
        text += ResultConverter<T>::signature();
        text += " property>";
        return text;
    }

private:
    Setter setter_;
    Getter getter_;
};

// ---- indexed properties: a getter and a setter that take a fixed property id first

template <class C, class T, bool GetConst, class SetArg>
class TMIDPropertyFactory final : public TMPropertyBase {
public:
    using Getter = std::conditional_t<GetConst, T (C::*)(int) const, T (C::*)(int)>;
    using Setter = void (C::*)(int, SetArg);

    // One getter and setter pair can serve several properties: registered twice, with ids 0 and 1,
    // it makes two members that call getter(0) and getter(1).
    TMIDPropertyFactory(Setter setter, Getter getter, int32_t id) : setter_(setter), getter_(getter), id_(id) {}

    // Replaces the -1 that MemberFactory answers for members without an id, so -1 is unsuitable as
    // a real id.
    int32_t property_id() override { return id_; }

    ScriptValue deref(uint32_t payload) override {
        LibraryHelper* object = object_at(payload);
        if (object == nullptr) return ScriptValue();
        return ResultConverter<T>::convert((static_cast<C*>(object)->*getter_)(id_));
    }

    void assign(uint32_t payload, ScriptValue value) override {
        LibraryHelper* object = object_at(payload);
        if (object == nullptr) throw KSError("Object already destroyed");
        auto held = ArgConverter<SetArg>::convert(value);
        (static_cast<C*>(object)->*setter_)(id_, ArgConverter<SetArg>::pass(held));
    }

    // Neither type nor id is shown, unlike a plain property, which for a float reads "<number
    // property>".
    std::string signature() const override { return "<member>"; }

private:
    Setter setter_;
    Getter getter_;
    int32_t id_;
};

// The factory families by result type, as nested templates.
template <class R>
struct ReturnType {
    // IsConst comes last in these aliases so that it can have a default; TMMethodFactory takes it
    // earlier, because its argument pack has to be last.
    template <class C, bool IsConst = false>
    using TMReturnOnlyFactory = TMMethodFactory<R, C, IsConst>;
    template <class C, class A1, bool IsConst = false>
    using TMOneArgumentFactory = TMMethodFactory<R, C, IsConst, A1>;
    template <class C, class A1, class A2, bool IsConst = false>
    using TMTwoArgumentFactory = TMMethodFactory<R, C, IsConst, A1, A2>;
    template <class C, class A1, class A2, class A3, bool IsConst = false>
    using TMThreeArgumentFactory = TMMethodFactory<R, C, IsConst, A1, A2, A3>;
    template <class C, class A1, class A2, class A3, class A4, bool IsConst = false>
    using TMFourArgumentFactory = TMMethodFactory<R, C, IsConst, A1, A2, A3, A4>;
    template <class C, class A1, class A2, class A3, class A4, class A5, bool IsConst = false>
    using TMFiveArgumentFactory = TMMethodFactory<R, C, IsConst, A1, A2, A3, A4, A5>;
    template <class C, bool IsConst = false>
    using TMGeneralFactory = TMGeneralMethodFactory<R, C, IsConst>;
};

// ---- factory creation by member form (the caller owns the new factory)

template <class R, class C>
TMFactoryBase* make_member_factory(R (C::*member)(const ArgList&), ArgList) {
    // A member taking just const ArgList& also matches the pack overloads below, but this one is
    // more specialised and wins, so the member receives the whole list. Default arguments are
    // dropped.
    return new TMGeneralMethodFactory<R, C, false>(member);
}
template <class R, class C>
TMFactoryBase* make_member_factory(R (C::*member)(const ArgList&) const, ArgList) {
    return new TMGeneralMethodFactory<R, C, true>(member);
}
// Result, class and parameters are deduced from the pointer. For an inherited member C is the base
// that declares it, and that base must itself derive from LibraryHelper for the cast in call to
// compile.
template <class R, class C, class... A>
TMFactoryBase* make_member_factory(R (C::*member)(A...), ArgList defaults) {
    return new TMMethodFactory<R, C, false, A...>(member, std::move(defaults));
}
template <class R, class C, class... A>
TMFactoryBase* make_member_factory(R (C::*member)(A...) const, ArgList defaults) {
    return new TMMethodFactory<R, C, true, A...>(member, std::move(defaults));
}

// C is deduced from both pointers and must agree, so getter and setter have to be declared in the
// same class; a pair split between base and derived class does not match. The factory's
// constructor takes them in the opposite order, setter first.
template <class C, class T, class S>
TMFactoryBase* make_property_factory(T (C::*getter)() const, void (C::*setter)(S)) {
    return new TMPropertyFactory<C, T, true, S>(setter, getter);
}
template <class C, class T, class S>
TMFactoryBase* make_property_factory(T (C::*getter)(), void (C::*setter)(S)) {
    return new TMPropertyFactory<C, T, false, S>(setter, getter);
}
template <class C, class T, class S>
TMFactoryBase* make_indexed_property_factory(T (C::*getter)(int) const, void (C::*setter)(int, S), int32_t id) {
    return new TMIDPropertyFactory<C, T, true, S>(setter, getter, id);
}
template <class C, class T, class S>
TMFactoryBase* make_indexed_property_factory(T (C::*getter)(int), void (C::*setter)(int, S), int32_t id) {
    return new TMIDPropertyFactory<C, T, false, S>(setter, getter, id);
}

// Defined here because the body needs the factories above, so code that registers members has to
// include this header.
template <class F>
void IdIndex::add_member(std::string_view name, F member, ArgList defaults) {
    add_made(name, make_member_factory(member, std::move(defaults)));
}

template <class Getter, class Setter>
void IdIndex::add_property(std::string_view name, Getter getter, Setter setter) {
    add_made(name, make_property_factory(getter, setter));
}

template <class Getter, class Setter>
void IdIndex::add_indexed_property(std::string_view name, Getter getter, Setter setter, int32_t property_id) {
    add_made(name, make_indexed_property_factory(getter, setter, property_id));
}

// The first bound class of a hierarchy declares type_key; the bound classes below it override it.
template <class Base>
class TypeKeyDeclaration : public Base {
public:
    using Base::Base;
    virtual uint32_t type_key() const = 0;
};
// With A bound directly over LibraryHelper, the base is TypeKeyDeclaration<LibraryHelper>. With B
// bound over A, type_key() can already be called on A, so A is used as it is and no second
// declaration is added.
template <class Base>
using ScriptBoundBase = std::conditional_t < requires(const Base& base) {
    base.type_key();
}
, Base, TypeKeyDeclaration < Base >> ;

// ---- a base for bound classes: interface key, type test, type name and member table from D's constants.
// D provides script_type_key, script_type_name and static register_members(IdIndex&); it may set
// script_own_is_type = false to keep the base's type test.

template <class D, class Base = LibraryHelper>
class ScriptBound : public ScriptBoundBase<Base>, public StaticMemberSet<D> {
    using Direct = ScriptBoundBase<Base>;

public:
    using Direct::Direct;

    ScriptInterface* get_interface(uint32_t type_key) override {
        // Hands out the ScriptInterface address that BoundClassInfo::from_value casts back. Other
        // keys go up one level at a time: for B over A, B's key is answered here and A's key by
        // A's own layer, so a B can be passed where an A is expected.
        if (type_key == D::script_type_key) return static_cast<ScriptInterface*>(static_cast<D*>(this));
        return Base::get_interface(type_key);
    }

    bool is_type(uint32_t type_key) const override {
        // The constant is found by ordinary lookup, so a class derived from one that sets it to
        // false inherits the setting unless it declares its own. While it is false, is_type does
        // not test D's key here, yet get_interface still answers it.
        if constexpr (requires { D::script_own_is_type; }) {
            if constexpr (!D::script_own_is_type) return Base::is_type(type_key);
        }
        return type_key == D::script_type_key || Base::is_type(type_key);
    }

    std::string class_name() const override { return D::script_type_name; }

    // StaticMemberSet<D> is named in full because a bound Base brings its own StaticMemberSet
    // along, and the plain name would be ambiguous.
    IdIndex* member_table() const override { return StaticMemberSet<D>::static_member_table(); }

    uint32_t type_key() const override { return D::script_type_key; }
};

}  // namespace kst::script
