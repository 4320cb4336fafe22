// SPDX-License-Identifier: MIT
// Stand-in for Boost.Asio's streambuf with the layout it has in a Visual C++ host: Boost's
// basic_streambuf (a std::streambuf, an empty noncopyable base, then its maximum size and a
// std::vector<char>) over the Visual C++ standard library's std::streambuf and std::vector in
// the release configuration. Only the data members and bases matter here: the compiler lays
// them out as Visual C++ does, which gives the host's sizeof(CRender) (HeaderFace.cpp).
#ifndef KIVRENDER_STAND_IN_BOOST_ASIO_STREAMBUF_HPP
#define KIVRENDER_STAND_IN_BOOST_ASIO_STREAMBUF_HPP

namespace std {

typedef decltype(sizeof 0) size_t;
class locale;

// The Visual C++ library's basic_streambuf: its virtual functions, then pointers to the start
// and the next position of the get and put areas and to those pointers, the areas' lengths as
// int and pointers to them, and a pointer to the imbued locale.
template <class Char>
class basic_streambuf {
public:
    virtual ~basic_streambuf();

protected:
    basic_streambuf();

private:
    Char* getFirst;
    Char* putFirst;
    Char** getFirstAt;
    Char** putFirstAt;
    Char* getNext;
    Char* putNext;
    Char** getNextAt;
    Char** putNextAt;
    int getCount;
    int putCount;
    int* getCountAt;
    int* putCountAt;
    locale* imbued;
};
typedef basic_streambuf<char> streambuf;

template <class T>
class allocator {};

// The release configuration's vector: first, last and end of storage; the stateless allocator
// takes no room and there is no debugging proxy.
template <class T, class Allocator = allocator<T>>
class vector {
    T* first;
    T* last;
    T* end;
};

} // namespace std

namespace boost {
namespace asio {
namespace detail {
class noncopyable {
protected:
    noncopyable() {}
    ~noncopyable() {}

private:
    noncopyable(const noncopyable&);
    const noncopyable& operator=(const noncopyable&);
};
} // namespace detail

template <class Allocator = std::allocator<char>>
class basic_streambuf : public std::streambuf, private detail::noncopyable {
public:
    explicit basic_streambuf(std::size_t maximumSize = ~std::size_t(0));
    ~basic_streambuf();

private:
    std::size_t max_size_;
    std::vector<char, Allocator> buffer_;
};
typedef basic_streambuf<> streambuf;

} // namespace asio
} // namespace boost

#endif
