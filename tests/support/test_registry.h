#pragma once
// Several Qt Test classes in one executable (one executable per test area):
//   LUMORA_REGISTER_TEST(MyTest)   after the class, in its .cpp
//   LUMORA_TEST_MAIN_GUI()         once per executable
// Each class runs in turn with the command-line arguments; the exit status is non-zero
// if any class failed. "-class Name" runs only that class.

#include <QApplication>
#include <QObject>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace lumora::test {

struct RegisteredTest {
    const char* name;
    std::function<std::unique_ptr<QObject>()> make;
};

inline std::vector<RegisteredTest>& registeredTests()
{
    static std::vector<RegisteredTest> tests;
    return tests;
}

inline bool registerTest(const char* name, std::function<std::unique_ptr<QObject>()> make)
{
    registeredTests().push_back({name, std::move(make)});
    return true;
}

inline int runRegisteredTests(int argc, char** argv)
{
    QByteArray only;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "-class" && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    int status = 0;
    for (const RegisteredTest& test : registeredTests()) {
        if (!only.isEmpty() && only != test.name) {
            continue;
        }
        std::unique_ptr<QObject> object = test.make();
        status |= QTest::qExec(object.get(), static_cast<int>(args.size()), args.data());
    }
    return status;
}

} // namespace lumora::test

#define LUMORA_REGISTER_TEST(Class)                                                                                \
    static const bool lumoraRegistered##Class =                                                                    \
        lumora::test::registerTest(#Class, [] { return std::unique_ptr<QObject>(new Class); });

#define LUMORA_TEST_MAIN_GUI()                                                                                     \
    int main(int argc, char** argv)                                                                                \
    {                                                                                                              \
        QApplication application(argc, argv);                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
        return lumora::test::runRegisteredTests(argc, argv);                                                       \
    }
