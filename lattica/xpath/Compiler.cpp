/*
 * Turns the text of an XPath 1.0 expression into a Program: a flat vector of Expr nodes that refer
 * to each other by index, with the index of the root. Compile runs three passes: Tokenize cuts the
 * text into tokens, Parser descends through the grammar and appends each node after its operands,
 * and FuseDescendantSteps then shortens paths written with "//". Syntax errors throw as soon as
 * they are met, while expressions that parse but could not be evaluated are remembered and thrown
 * only when the parse has reached the end. The parser relies on promises Tokenize makes about
 * which token follows another, so the two must change together.
 */
#include "lattica/xpath/Compiler.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace lattica::xpath {

namespace {

// Tokenize settles from the context what a name is, and the parser counts on it: FunctionName and
// NodeType are followed by LParen, and AxisName by ColonColon. ParseCall and ParseStep take those
// followers without looking at them.
enum class Tok : uint8_t {
    LParen,
    RParen,
    LBracket,
    RBracket,
    Dot,
    DotDot,
    At,
    Comma,
    ColonColon,
    Slash,
    SlashSlash,
    Pipe,
    Plus,
    Minus,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Star,     // the name test *
    Multiply, // the operator *
    And,
    Or,
    Mod,
    Div,
    Literal,
    Number,
    Variable,
    NameTest, // a QName or prefix:*
    FunctionName,
    NodeType,
    AxisName,
    End,
};

// The position is a byte offset into the expression. The text is filled for names, variables and
// literals, without the '$' or the quotes, and stays empty for operators and punctuation; number
// has a meaning for Tok::Number alone.
struct Token {
    Tok kind;
    int32_t position;
    std::string text;
    double number = 0;
};

// Throws at once, unlike Parser::FailEval. The noreturn mark lets a caller end a switch case with
// it, or leave a variable unset on that branch, as Tokenize does with kind.
[[noreturn]] void Fail(int32_t position, const std::string& message) {
    throw XPathError(ErrorCode::XPathSyntax, message, position);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes from 0x80 up count as name characters, so a UTF-8 name passes through whole without being
// decoded. The cast is needed because char may be signed, and such bytes would then compare as
// negative.
bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Since '-' and '.' belong to names, "a-b" is one name, while "a - b" and "a -b" are subtractions.
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The XPath 1.0 lexical rules: what a name or '*' is depends on the token before it.
std::vector<Token> Tokenize(std::string_view s) {
    std::vector<Token> tokens;
    const auto size = static_cast<int32_t>(s.size());
    int32_t i = 0;
    auto skipSpace = [&](int32_t at) {
        while (at < size && IsSpace(s[static_cast<size_t>(at)]))
            ++at;
        return at;
    };
    // Reads as NUL past the end, which is neither a digit, a name start nor punctuation, so
    // lookahead and digit loops stop there without a bounds check of their own.
    auto at = [&](int32_t k) { return k < size ? s[static_cast<size_t>(k)] : '\0'; };
    // Whether the previous token leaves an operator to come (so * multiplies and a name is an
    // operator name).
    auto operatorExpected = [&] {
        // At the start an operand must come, so a leading '*' is a name test and a leading "div"
        // is an element name.
        if (tokens.empty())
            return false;
        switch (tokens.back().kind) {
        case Tok::At:
        case Tok::ColonColon:
        case Tok::LParen:
        case Tok::LBracket:
        case Tok::Comma:
        case Tok::And:
        case Tok::Or:
        case Tok::Mod:
        case Tok::Div:
        case Tok::Slash:
        case Tok::SlashSlash:
        case Tok::Pipe:
        case Tok::Plus:
        case Tok::Minus:
        case Tok::Eq:
        case Tok::Ne:
        case Tok::Lt:
        case Tok::Le:
        case Tok::Gt:
        case Tok::Ge:
        case Tok::Multiply:
            return false;
        // What is left are tokens that can end an operand, such as a name, a literal, a number,
        // ')', ']', '.' or the name test '*'.
        default:
            return true;
        }
    };
    // Sets i from the position instead of advancing it, so the token's length must cover all the
    // characters it consumed.
    auto add = [&](Tok kind, int32_t position, int32_t length) {
        tokens.push_back(Token{kind, position, {}});
        i = position + length;
    };
    auto readNCName = [&](int32_t from) {
        int32_t end = from;
        while (end < size && IsNameChar(s[static_cast<size_t>(end)]))
            ++end;
        return end;
    };
    for (;;) {
        i = skipSpace(i);
        if (i >= size) {
            // The End token is added exactly once and last, even for empty input. Peek and Take
            // use it as the stop that keeps them inside the vector.
            tokens.push_back(Token{Tok::End, size, {}});
            return tokens;
        }
        const char c = s[static_cast<size_t>(i)];
        const char n = at(i + 1);
        switch (c) {
        case '(':
            add(Tok::LParen, i, 1);
            continue;
        case ')':
            add(Tok::RParen, i, 1);
            continue;
        case '[':
            add(Tok::LBracket, i, 1);
            continue;
        case ']':
            add(Tok::RBracket, i, 1);
            continue;
        case '@':
            add(Tok::At, i, 1);
            continue;
        case ',':
            add(Tok::Comma, i, 1);
            continue;
        case '|':
            add(Tok::Pipe, i, 1);
            continue;
        case '+':
            add(Tok::Plus, i, 1);
            continue;
        case '-':
            add(Tok::Minus, i, 1);
            continue;
        case '=':
            add(Tok::Eq, i, 1);
            continue;
        case '!':
            if (n != '=')
                Fail(i, "Expected '=' after '!'");
            add(Tok::Ne, i, 2);
            continue;
        case '<':
            if (n == '=')
                add(Tok::Le, i, 2);
            else
                add(Tok::Lt, i, 1);
            continue;
        case '>':
            if (n == '=')
                add(Tok::Ge, i, 2);
            else
                add(Tok::Gt, i, 1);
            continue;
        case '/':
            if (n == '/')
                add(Tok::SlashSlash, i, 2);
            else
                add(Tok::Slash, i, 1);
            continue;
        case ':':
            if (n != ':')
                Fail(i, "Unexpected ':'");
            add(Tok::ColonColon, i, 2);
            continue;
        case '*':
            // In "* * *" the first '*' has no token before it and is Star, the second follows Star
            // and is Multiply, and the third follows Multiply and is Star again.
            add(operatorExpected() ? Tok::Multiply : Tok::Star, i, 1);
            continue;
        case '"':
        case '\'': {
            // There are no escapes: the literal runs to the next quote of the same kind, and the
            // other kind may stand inside it.
            const size_t close = s.find(c, static_cast<size_t>(i) + 1);
            if (close == std::string_view::npos)
                Fail(i, "Unterminated string literal");
            Token t{Tok::Literal, i,
                    std::string(
                        s.substr(static_cast<size_t>(i) + 1, close - static_cast<size_t>(i) - 1))};
            tokens.push_back(std::move(t));
            i = static_cast<int32_t>(close) + 1;
            continue;
        }
        case '$': {
            const int32_t start = i + 1;
            if (!IsNameStart(at(start)))
                Fail(start, "Expected a variable name after '$'");
            int32_t end = readNCName(start);
            // The colon is taken only when a name follows it directly, so "$p:x" is one variable.
            // In "$p:" the colon stays behind and raises on the next round.
            if (at(end) == ':' && IsNameStart(at(end + 1)))
                end = readNCName(end + 1);
            tokens.push_back(Token{Tok::Variable, i,
                                   std::string(s.substr(static_cast<size_t>(start),
                                                        static_cast<size_t>(end - start)))});
            i = end;
            continue;
        }
        default:
            break;
        }
        // Must come before the tests for a number and a single '.', or ".." would be read as two
        // Dot tokens.
        if (c == '.' && n == '.') {
            add(Tok::DotDot, i, 2);
            continue;
        }
        // Accepts "12", "12.", "12.5" and ".5". A '.' without a digit after it falls through to
        // Dot below.
        if (IsDigit(c) || (c == '.' && IsDigit(n))) {
            int32_t end = i;
            while (IsDigit(at(end)))
                ++end;
            if (at(end) == '.') {
                ++end;
                while (IsDigit(at(end)))
                    ++end;
            }
            Token t{Tok::Number, i, {}};
            t.number = ParseDecimal(s.substr(static_cast<size_t>(i), static_cast<size_t>(end - i)));
            tokens.push_back(std::move(t));
            i = end;
            continue;
        }
        if (c == '.') {
            add(Tok::Dot, i, 1);
            continue;
        }
        if (!IsNameStart(c))
            Fail(i, std::string("Unexpected character '") + c + "'");
        const int32_t start = i;
        int32_t end = readNCName(start);
        const bool opExpected = operatorExpected();
        // Where an operator is due, a name can be nothing but one of the four words, so "a b"
        // raises here. In "and and and" the outer two are name tests and the middle one is the
        // operator.
        if (opExpected) {
            const std::string_view word =
                s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
            Tok kind;
            if (word == "and")
                kind = Tok::And;
            else if (word == "or")
                kind = Tok::Or;
            else if (word == "mod")
                kind = Tok::Mod;
            else if (word == "div")
                kind = Tok::Div;
            else
                Fail(start, "Expected an operator instead of '" + std::string(word) + "'");
            add(kind, start, end - start);
            continue;
        }
        bool wildcard = false;
        // The second test leaves "::" alone, so "child::a" is not mistaken for a name with the
        // prefix "child". No space is allowed around the colon of a QName.
        if (at(end) == ':' && at(end + 1) != ':') {
            if (at(end + 1) == '*') {
                end += 2;
                wildcard = true;
            } else if (IsNameStart(at(end + 1))) {
                end = readNCName(end + 1);
            } else {
                Fail(end, "Expected a name or '*' after ':'");
            }
        }
        std::string name(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        // Space may stand between a name and its '(' or "::", so the lookahead skips it. The scan
        // itself resumes at end, and the next round skips the same space again.
        const int32_t after = skipSpace(end);
        Tok kind = Tok::NameTest;
        // The four node type names are reserved before '(' and cannot be functions. Without the
        // parenthesis "text" is an ordinary element name.
        if (!wildcard && at(after) == '(') {
            kind = (name == "node" || name == "text" || name == "comment" ||
                    name == "processing-instruction")
                       ? Tok::NodeType
                       : Tok::FunctionName;
        } else if (!wildcard && at(after) == ':' && at(after + 1) == ':') {
            kind = Tok::AxisName;
        }
        tokens.push_back(Token{kind, start, std::move(name)});
        i = end;
    }
}

// One row per core function: its argument range, which ParseCall checks, and its result type, on
// which RequireNodeSet and the fusing of steps depend.
struct FunctionInfo {
    std::string_view name;
    Fn fn;
    int8_t min, max; // max -1: any number
    XPathType type;
};

constexpr FunctionInfo kFunctions[] = {
    {"last", Fn::Last, 0, 0, XPathType::Number},
    {"position", Fn::Position, 0, 0, XPathType::Number},
    {"count", Fn::Count, 1, 1, XPathType::Number},
    {"id", Fn::Id, 1, 1, XPathType::NodeSet},
    {"local-name", Fn::LocalName, 0, 1, XPathType::String},
    {"namespace-uri", Fn::NamespaceUri, 0, 1, XPathType::String},
    {"name", Fn::Name, 0, 1, XPathType::String},
    {"string", Fn::String, 0, 1, XPathType::String},
    {"concat", Fn::Concat, 2, -1, XPathType::String},
    {"starts-with", Fn::StartsWith, 2, 2, XPathType::Boolean},
    {"contains", Fn::Contains, 2, 2, XPathType::Boolean},
    {"substring-before", Fn::SubstringBefore, 2, 2, XPathType::String},
    {"substring-after", Fn::SubstringAfter, 2, 2, XPathType::String},
    {"substring", Fn::Substring, 2, 3, XPathType::String},
    {"string-length", Fn::StringLength, 0, 1, XPathType::Number},
    {"normalize-space", Fn::NormalizeSpace, 0, 1, XPathType::String},
    {"translate", Fn::Translate, 3, 3, XPathType::String},
    {"boolean", Fn::Boolean, 1, 1, XPathType::Boolean},
    {"not", Fn::Not, 1, 1, XPathType::Boolean},
    {"true", Fn::True, 0, 0, XPathType::Boolean},
    {"false", Fn::False, 0, 0, XPathType::Boolean},
    {"lang", Fn::Lang, 1, 1, XPathType::Boolean},
    {"number", Fn::Number, 0, 1, XPathType::Number},
    {"sum", Fn::Sum, 1, 1, XPathType::Number},
    {"floor", Fn::Floor, 1, 1, XPathType::Number},
    {"ceiling", Fn::Ceiling, 1, 1, XPathType::Number},
    {"round", Fn::Round, 1, 1, XPathType::Number},
};

// Words the allowed count for the message: "no arguments" for true, "0 or 1 argument" for string,
// "2 or 3 arguments" for substring and "at least 2 arguments" for concat.
std::string ArgumentCountText(const FunctionInfo& f) {
    std::string text = "Function '" + std::string(f.name) + "' takes ";
    auto count = [](int n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    if (f.max < 0)
        text += "at least " + count(f.min);
    else if (f.min == f.max)
        text += f.min == 0 ? "no arguments" : count(f.min);
    else if (f.max == f.min + 1)
        text += std::to_string(f.min) + " or " + count(f.max);
    else
        text += std::to_string(f.min) + " to " + count(f.max);
    return text;
}

// A recursive descent parser with one method per precedence level, each calling the next tighter
// one for its operands. The methods return indexes into program_.exprs, not references, because
// the vector may move its nodes when it grows.
class Parser {
public:
    // The tokens are made here, so a lexical error anywhere throws before any parsing. They hold
    // copies of their text, and the expression view is not needed afterwards.
    Parser(std::string_view expression, const XPathVariableSet* variables)
        : tokens_(Tokenize(expression)), variables_(variables) {}

    // Moves the program out, so a Parser serves for one run. Tokens left over after a complete
    // expression, as in "a)", are a syntax error.
    Program Run() {
        program_.root = ParseExpr();
        if (Peek().kind != Tok::End)
            Fail(Peek().position, Peek().kind == Tok::RParen     ? "Unexpected ')'"
                                  : Peek().kind == Tok::RBracket ? "Unexpected ']'"
                                                                 : "Unexpected token");
        // Comes after the check for the end, so that in "foo() )" the stray parenthesis is
        // reported and not the unknown function.
        if (deferred_)
            throw *deferred_;
        return std::move(program_);
    }

private:
    // Looking past the end yields the End token.
    const Token& Peek(size_t ahead = 0) const {
        const size_t k = next_ + ahead;
        return tokens_[k < tokens_.size() ? k : tokens_.size() - 1];
    }
    // Does not step past End, so next_ stays a valid index however often it is called. The
    // reference remains good for the whole parse because tokens_ does not change after
    // construction.
    const Token& Take() {
        const Token& t = tokens_[next_];
        if (t.kind != Tok::End)
            ++next_;
        return t;
    }
    bool Accept(Tok kind) {
        if (Peek().kind != kind)
            return false;
        Take();
        return true;
    }
    void Expect(Tok kind, const char* message) {
        if (!Accept(kind))
            Fail(Peek().position, message);
    }

    // Every nested parse (parentheses, predicates, arguments) comes through ParseExpr, which
    // counts the levels, so that input cannot exhaust the stack.
    struct DepthGuard {
        Parser& p;
        // If this throws, the destructor does not run and depth_ stays raised, which does no harm
        // because the exception abandons the parser.
        DepthGuard(Parser& parser, int32_t position) : p(parser) {
            if (++p.depth_ > XPathQuery::kMaxDepth)
                Fail(position, "Expression nested deeper than " +
                                   std::to_string(XPathQuery::kMaxDepth) + " levels");
        }
        ~DepthGuard() { --p.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    };

    // Appends a node whose operands are already in the vector, so their heights are final and each
    // has a lower index than its parent. A negative index means there is no operand.
    int32_t Add(Expr&& e) {
        int32_t height = 0;
        auto sub = [&](int32_t index) {
            if (index >= 0)
                height = std::max(height, program_.exprs[static_cast<size_t>(index)].height);
        };
        sub(e.a);
        sub(e.b);
        for (int32_t arg : e.args)
            sub(arg);
        for (const Step& step : e.steps)
            for (int32_t p : step.predicates)
                sub(p);
        e.height = height + 1;
        // Bounds the tree, where DepthGuard bounds the parser's own recursion. "1+2+3+..." is
        // parsed by a loop yet grows one level per operator: 1 has height 1, 1+2 has 2 and 1+2+3
        // has 3. Recursive walks such as UsesPosition need this limit. Parentheses add no node, so
        // in "(((1)))" only DepthGuard counts.
        if (e.height > XPathQuery::kMaxDepth)
            Fail(e.position, "Expression nested deeper than " +
                                 std::to_string(XPathQuery::kMaxDepth) + " levels");
        program_.exprs.push_back(std::move(e));
        return static_cast<int32_t>(program_.exprs.size() - 1);
    }
    const Expr& At(int32_t index) const { return program_.exprs[static_cast<size_t>(index)]; }

    // An expression that parses but cannot be evaluated raises once all of it has parsed, so
    // that a syntax error anywhere is the one reported.
    void FailEval(int32_t position, const std::string& message) {
        // Keeps the first error and ignores later ones. The caller carries on with a node that Run
        // will not hand out.
        if (!deferred_)
            deferred_.emplace(ErrorCode::XPathEvaluation, message, position);
    }

    // Checks the static type. A variable passes whatever type is recorded for it, so a wrong one
    // is not reported from here.
    void RequireNodeSet(int32_t index) {
        const Expr& e = At(index);
        if (e.type != XPathType::NodeSet && e.op != Op::Variable)
            FailEval(e.position, "The expression is not a node-set");
    }

    // Also builds the unary Op::Neg, with -1 for b. The position is that of the operator, not of
    // the left operand.
    int32_t Binary(Op op, int32_t a, int32_t b, XPathType type, int32_t position) {
        Expr e;
        e.op = op;
        e.a = a;
        e.b = b;
        e.type = type;
        e.position = position;
        return Add(std::move(e));
    }

    int32_t ParseExpr() {
        DepthGuard guard(*this, Peek().position);
        return ParseOr();
    }
    // The loop makes the operator left-associative, as in the levels below: each result becomes
    // the left operand of the next node.
    int32_t ParseOr() {
        int32_t left = ParseAnd();
        while (Peek().kind == Tok::Or) {
            const int32_t position = Take().position;
            left = Binary(Op::Or, left, ParseAnd(), XPathType::Boolean, position);
        }
        return left;
    }
    int32_t ParseAnd() {
        int32_t left = ParseEquality();
        while (Peek().kind == Tok::And) {
            const int32_t position = Take().position;
            left = Binary(Op::And, left, ParseEquality(), XPathType::Boolean, position);
        }
        return left;
    }
    // Equality binds looser than the relational operators, so "a = b < c" is a = (b < c).
    int32_t ParseEquality() {
        int32_t left = ParseRelational();
        for (;;) {
            const Tok kind = Peek().kind;
            if (kind != Tok::Eq && kind != Tok::Ne)
                return left;
            const int32_t position = Take().position;
            left = Binary(kind == Tok::Eq ? Op::Eq : Op::Ne, left, ParseRelational(),
                          XPathType::Boolean, position);
        }
    }
    // Comparisons chain from the left: "3 > 2 > 1" becomes (3 > 2) > 1, which compares a boolean
    // with 1.
    int32_t ParseRelational() {
        int32_t left = ParseAdditive();
        for (;;) {
            Op op;
            switch (Peek().kind) {
            case Tok::Lt:
                op = Op::Lt;
                break;
            case Tok::Le:
                op = Op::Le;
                break;
            case Tok::Gt:
                op = Op::Gt;
                break;
            case Tok::Ge:
                op = Op::Ge;
                break;
            default:
                return left;
            }
            const int32_t position = Take().position;
            left = Binary(op, left, ParseAdditive(), XPathType::Boolean, position);
        }
    }
    int32_t ParseAdditive() {
        int32_t left = ParseMultiplicative();
        for (;;) {
            const Tok kind = Peek().kind;
            if (kind != Tok::Plus && kind != Tok::Minus)
                return left;
            const int32_t position = Take().position;
            left = Binary(kind == Tok::Plus ? Op::Add : Op::Sub, left, ParseMultiplicative(),
                          XPathType::Number, position);
        }
    }
    // Both operands come from ParseUnary, so "2 * -3" needs no parentheses, and "-2 * 3" is (-2) *
    // 3.
    int32_t ParseMultiplicative() {
        int32_t left = ParseUnary();
        for (;;) {
            Op op;
            switch (Peek().kind) {
            case Tok::Multiply:
                op = Op::Mul;
                break;
            case Tok::Div:
                op = Op::Div;
                break;
            case Tok::Mod:
                op = Op::Mod;
                break;
            default:
                return left;
            }
            const int32_t position = Take().position;
            left = Binary(op, left, ParseUnary(), XPathType::Number, position);
        }
    }
    int32_t ParseUnary() {
        // A run of minus signs is a loop, not a recursion: "- - - 1" may be long.
        int32_t count = 0;
        int32_t position = Peek().position;
        while (Peek().kind == Tok::Minus) {
            position = Take().position;
            ++count;
        }
        // A union binds tighter than the minus, so "-a|b" negates the union of a and b.
        int32_t operand = ParseUnion();
        if (count == 0)
            return operand;
        // An even run still has to turn the operand into a number, so two Neg nodes are made
        // instead of none: "--'5'" gives the number 5, not the string. An odd run such as "- - -
        // 1" needs just one.
        if (count % 2 == 0) // -(-x) is number(x)
            operand = Binary(Op::Neg, operand, -1, XPathType::Number, position);
        return Binary(Op::Neg, operand, -1, XPathType::Number, position);
    }
    // All operands go into the args of a single node, so "a|b|c" adds one level however many there
    // are. Without a '|' the path comes back as it is and need not be a node-set.
    int32_t ParseUnion() {
        const int32_t first = ParsePath();
        if (Peek().kind != Tok::Pipe)
            return first;
        Expr e;
        e.op = Op::Union;
        e.type = XPathType::NodeSet;
        e.position = Peek().position;
        RequireNodeSet(first);
        e.args.push_back(first);
        while (Accept(Tok::Pipe)) {
            const int32_t operand = ParsePath();
            RequireNodeSet(operand);
            e.args.push_back(operand);
        }
        return Add(std::move(e));
    }

    // Function names, literals, variables and '(' are missing on purpose: they start a primary
    // expression, which ParsePath sends to ParseFilter.
    bool StartsStep() const {
        switch (Peek().kind) {
        case Tok::Dot:
        case Tok::DotDot:
        case Tok::At:
        case Tok::Star:
        case Tok::NameTest:
        case Tok::NodeType:
        case Tok::AxisName:
            return true;
        default:
            return false;
        }
    }

    // Tells apart an absolute path, a relative one and a primary expression that may be followed
    // by steps, as in "id('x')/a". Literals, numbers and calls also arrive here, because a path is
    // the tightest level.
    int32_t ParsePath() {
        Expr e;
        e.op = Op::Path;
        e.type = XPathType::NodeSet;
        e.position = Peek().position;
        const Tok kind = Peek().kind;
        if (kind == Tok::Slash) {
            Take();
            e.absolute = true;
            // A lone "/" is complete and selects the root, so the steps are optional here. After
            // "//" or a later '/' one is required.
            if (StartsStep())
                ParseRelativePath(e);
            return Add(std::move(e));
        }
        if (kind == Tok::SlashSlash) {
            Take();
            e.absolute = true;
            AddDescendantOrSelf(e);
            if (!StartsStep())
                Fail(Peek().position, "Expected a step after '//'");
            ParseRelativePath(e);
            return Add(std::move(e));
        }
        if (StartsStep()) {
            ParseRelativePath(e);
            return Add(std::move(e));
        }
        const int32_t filter = ParseFilter();
        // With no slash after it, the primary is returned without a Path node around it, so "1"
        // stays a plain Number.
        if (Peek().kind != Tok::Slash && Peek().kind != Tok::SlashSlash)
            return filter;
        RequireNodeSet(filter);
        // The steps start from the nodes of this expression, and the path is left not absolute.
        e.a = filter;
        if (Take().kind == Tok::SlashSlash)
            AddDescendantOrSelf(e);
        if (!StartsStep())
            Fail(Peek().position, "Expected a step after '/'");
        ParseRelativePath(e);
        return Add(std::move(e));
    }

    // The standard expansion of "//": "a//b" means a/descendant-or-self::node()/child::b.
    // FuseDescendantSteps later folds the extra step away where that keeps the meaning.
    void AddDescendantOrSelf(Expr& e) {
        Step step;
        step.axis = Axis::DescendantOrSelf;
        step.test = TestKind::AnyNode;
        e.steps.push_back(std::move(step));
    }

    void ParseRelativePath(Expr& e) {
        for (;;) {
            e.steps.push_back(ParseStep());
            // The branch is empty because a single '/' adds no step; it only lets the loop go on
            // to the next one.
            if (Accept(Tok::Slash)) {
            } else if (Accept(Tok::SlashSlash)) {
                AddDescendantOrSelf(e);
            } else {
                return;
            }
            if (!StartsStep())
                Fail(Peek().position, "Expected a step after '/'");
        }
    }

    // Leaves the axis untouched when the name is not found. Names are compared exactly, in lower
    // case.
    static bool AxisByName(const std::string& name, Axis& axis) {
        static constexpr std::pair<std::string_view, Axis> kAxes[] = {
            {"ancestor", Axis::Ancestor},
            {"ancestor-or-self", Axis::AncestorOrSelf},
            {"attribute", Axis::Attribute},
            {"child", Axis::Child},
            {"descendant", Axis::Descendant},
            {"descendant-or-self", Axis::DescendantOrSelf},
            {"following", Axis::Following},
            {"following-sibling", Axis::FollowingSibling},
            {"namespace", Axis::Namespace},
            {"parent", Axis::Parent},
            {"preceding", Axis::Preceding},
            {"preceding-sibling", Axis::PrecedingSibling},
            {"self", Axis::Self},
        };
        for (const auto& [text, value] : kAxes)
            if (text == name) {
                axis = value;
                return true;
            }
        return false;
    }

    // Reads an optional axis, a node test and any predicates. A step with no axis written keeps
    // the one a new Step starts with.
    Step ParseStep() {
        Step step;
        // "." and ".." are whole steps and return before the predicates, so the '[' in ".[1]" is
        // left over and becomes a syntax error, as the grammar demands.
        if (Accept(Tok::Dot)) {
            step.axis = Axis::Self;
            step.test = TestKind::AnyNode;
            return step;
        }
        if (Accept(Tok::DotDot)) {
            step.axis = Axis::Parent;
            step.test = TestKind::AnyNode;
            return step;
        }
        if (Accept(Tok::At)) {
            step.axis = Axis::Attribute;
        } else if (Peek().kind == Tok::AxisName) {
            const Token& t = Take();
            if (!AxisByName(t.text, step.axis))
                Fail(t.position, "Unknown axis '" + t.text + "'");
            Take(); // ::
        }
        const Token& t = Take();
        switch (t.kind) {
        case Tok::Star:
            step.test = TestKind::AnyName;
            break;
        case Tok::NameTest:
            // "p:*" keeps its colon: the name stored is "p:". A bare '*' does not come this way,
            // since it is a Star token.
            if (t.text.size() >= 2 && t.text.back() == '*') {
                step.test = TestKind::Prefix;
                step.name = t.text.substr(0, t.text.size() - 1);
            } else {
                step.test = TestKind::Name;
                step.name = t.text;
                // Each step that tests for a name takes a number of its own, even when the name
                // occurs twice. The program's slots ends up as the count of numbers given out.
                step.slot = program_.slots++;
            }
            break;
        case Tok::NodeType: {
            Take(); // (
            if (t.text == "node") {
                step.test = TestKind::AnyNode;
            } else if (t.text == "text") {
                step.test = TestKind::Text;
            } else if (t.text == "comment") {
                step.test = TestKind::Comment;
            } else {
                step.test = TestKind::Instruction;
                // Only processing-instruction may name a target, and the name is optional. A
                // literal in the other node tests fails at the check for ')' below.
                if (Peek().kind == Tok::Literal) {
                    step.name = Take().text;
                    step.slot = program_.slots++;
                }
            }
            Expect(Tok::RParen, "Expected ')' to close the node test");
            break;
        }
        case Tok::FunctionName:
            Fail(t.position, "Expected a node test instead of the function call '" + t.text + "'");
        default:
            Fail(t.position, "Expected a node test");
        }
        // Several predicates are kept apart and in order, because in "a[x][1]" the second counts
        // among the nodes the first has left.
        while (Peek().kind == Tok::LBracket)
            step.predicates.push_back(ParsePredicate());
        return step;
    }

    // Callers have already seen the '['. Going through ParseExpr makes each nested predicate count
    // as a level.
    int32_t ParsePredicate() {
        Take(); // [
        if (Peek().kind == Tok::RBracket)
            Fail(Peek().position, "Expected an expression in the predicate");
        const int32_t e = ParseExpr();
        Expect(Tok::RBracket, "Expected ']' to close the predicate");
        return e;
    }

    // Predicates on a primary apply to its whole node-set. "(//a)[1]" is a Filter that picks one
    // node, whereas in "//a[1]" the predicate belongs to the step and picks the first a under each
    // parent.
    int32_t ParseFilter() {
        const int32_t primary = ParsePrimary();
        if (Peek().kind != Tok::LBracket)
            return primary;
        Expr e;
        e.op = Op::Filter;
        e.type = XPathType::NodeSet;
        e.position = Peek().position;
        RequireNodeSet(primary);
        e.a = primary;
        while (Peek().kind == Tok::LBracket)
            e.args.push_back(ParsePredicate());
        return Add(std::move(e));
    }

    int32_t ParsePrimary() {
        const Token& t = Take();
        Expr e;
        e.position = t.position;
        switch (t.kind) {
        case Tok::Literal:
            e.op = Op::Literal;
            e.type = XPathType::String;
            e.text = t.text;
            return Add(std::move(e));
        case Tok::Number:
            e.op = Op::Number;
            e.type = XPathType::Number;
            e.number = t.number;
            return Add(std::move(e));
        case Tok::Variable:
            e.op = Op::Variable;
            e.text = t.text;
            // The type comes from the variable set at compile time. An unbound name gets a
            // node-set type just so that the parse can go on to look for syntax errors.
            if (!VariableType(variables_, t.text, e.type)) {
                FailEval(t.position, "Unbound variable '$" + t.text + "'");
                e.type = XPathType::NodeSet;
            }
            return Add(std::move(e));
        case Tok::LParen: {
            if (Peek().kind == Tok::RParen)
                Fail(Peek().position, "Expected an expression in the parentheses");
            const int32_t inner = ParseExpr();
            Expect(Tok::RParen, "Expected ')' to close the parenthesis");
            // Parentheses leave no node behind, as the indexes already hold the grouping.
            return inner;
        }
        case Tok::FunctionName:
            return ParseCall(t);
        case Tok::End:
            Fail(t.position, "Unexpected end of the expression");
        case Tok::RBracket:
            Fail(t.position, "Unexpected ']'");
        case Tok::RParen:
            Fail(t.position, "Unexpected ')'");
        default:
            Fail(t.position, "Expected an expression");
        }
    }

    // Every argument is a full expression, so an empty one, as in "concat('a',)", fails in
    // ParsePrimary. The node is built even for an unknown function, to keep the parse going.
    int32_t ParseCall(const Token& name) {
        const FunctionInfo* info = nullptr;
        for (const FunctionInfo& f : kFunctions)
            if (f.name == name.text)
                info = &f;
        if (!info)
            FailEval(name.position, "Unknown function '" + name.text + "'");
        Take(); // (
        Expr e;
        e.op = Op::Function;
        e.function = info ? info->fn : Fn::String;
        e.type = info ? info->type : XPathType::String;
        e.position = name.position;
        if (!Accept(Tok::RParen)) {
            for (;;) {
                e.args.push_back(ParseExpr());
                if (Accept(Tok::RParen))
                    break;
                if (!Accept(Tok::Comma))
                    Fail(Peek().position,
                         "Expected ',' or ')' in the arguments of '" + name.text + "'");
            }
        }
        if (!info)
            return Add(std::move(e));
        const auto count = static_cast<int32_t>(e.args.size());
        if (count < info->min || (info->max >= 0 && count > info->max))
            FailEval(name.position, ArgumentCountText(*info));
        // These functions need a node-set and not a value that converts to one. id is not among
        // them, as it takes an argument of any type.
        switch (info->fn) {
        case Fn::Count:
        case Fn::Sum:
        case Fn::LocalName:
        case Fn::NamespaceUri:
        case Fn::Name:
            // With no argument, as in "name()", there is nothing to check, and a wrong count has
            // already been recorded.
            if (count == 1)
                RequireNodeSet(e.args[0]);
            break;
        default:
            break;
        }
        return Add(std::move(e));
    }

    std::vector<Token> tokens_;
    size_t next_ = 0;
    int32_t depth_ = 0;
    const XPathVariableSet* variables_;
    Program program_;
    std::optional<XPathError> deferred_;
};

// Whether a predicate's value depends on the position or size of its context (then the step
// must be evaluated per context node). Nested predicates have contexts of their own.
bool UsesPosition(const Program& program, int32_t index) {
    // The recursion is bounded by the height limit in Parser::Add.
    const Expr& e = program.exprs[static_cast<size_t>(index)];
    if (e.op == Op::Function && (e.function == Fn::Position || e.function == Fn::Last))
        return true;
    // The predicates of a Filter and the steps of a Path are not searched, as they run in contexts
    // of their own: "count(a[position() = 1])" does not use the outer position.
    if (e.a >= 0 && e.op != Op::Filter && e.op != Op::Path && UsesPosition(program, e.a))
        return true;
    if (e.b >= 0 && UsesPosition(program, e.b))
        return true;
    if (e.op == Op::Function || e.op == Op::Union)
        for (int32_t arg : e.args)
            if (UsesPosition(program, arg))
                return true;
    // The starting expression of a Filter or Path is still evaluated in the outer context, so it
    // does count.
    if ((e.op == Op::Filter || e.op == Op::Path) && e.a >= 0)
        return UsesPosition(program, e.a);
    return false;
}

// descendant-or-self::node()/child::T[p] is descendant::T[p] when no p counts positions, and
// descendant-or-self::node()/attribute::T[p] one walk over the attributes: one walk instead of
// a step per node.
void FuseDescendantSteps(Program& program) {
    // The vector holds the nodes of every level, so this also reaches paths inside predicates and
    // arguments without recursion.
    for (size_t k = 0; k < program.exprs.size(); ++k) {
        std::vector<Step>& steps = program.exprs[k].steps;
        for (Step& step : steps)
            for (int32_t p : step.predicates) {
                const Expr& pe = program.exprs[static_cast<size_t>(p)];
                // A number as predicate is a position test, [2] meaning position() = 2, and a
                // variable may turn out to hold a number. So "//a[1]" is not fused: as
                // descendant::a[1] it would give the first a of the document instead of the first
                // under each parent.
                if (pe.type == XPathType::Number || pe.op == Op::Variable ||
                    UsesPosition(program, p))
                    step.positionFree = false;
            }
        // The steps kept are moved down in one pass: erasing each fused step would cost the
        // path's length per "//".
        size_t kept = 0;
        // Traced for "//a//b": the four steps are the walk, child::a, the walk and child::b. Steps
        // 0 and 2 are dropped, step 1 moves to place 0 and step 3 to place 1, both now on the
        // descendant axis, and kept ends at 2.
        for (size_t i = 0; i < steps.size(); ++i) {
            if (i + 1 < steps.size()) {
                const Step& first = steps[i];
                Step& second = steps[i + 1];
                if (first.axis == Axis::DescendantOrSelf && first.test == TestKind::AnyNode &&
                    first.predicates.empty() && second.positionFree) {
                    bool fused = true;
                    if (second.axis == Axis::Child)
                        second.axis = Axis::Descendant;
                    else if (second.axis == Axis::Attribute && !second.overDescendants)
                        second.overDescendants = true;
                    else
                        fused = false;
                    if (fused)
                        continue; // the first step is dropped
                }
            }
            // Skips moving a step onto itself, which could empty its name and predicates.
            if (kept != i)
                steps[kept] = std::move(steps[i]);
            ++kept;
        }
        steps.resize(kept);
    }
}

} // namespace

// Expects digits with at most one point, which is what Tokenize passes; from_chars alone would
// also read a sign or an exponent. It is used because it ignores the locale, where the decimal
// point could be a comma.
double ParseDecimal(std::string_view digits) {
    // Declared outside the branch because digits may view it until the function returns.
    std::string copy;
    if (digits.starts_with('.')) { // from_chars wants a digit first
        copy = "0";
        copy += digits;
        digits = copy;
    }
    double value = 0;
    // On a range error from_chars leaves the value alone and does not say whether the number was
    // too large or too small, so the digits must decide.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec !=
        std::errc::result_out_of_range)
        return value;
    // Out of range: large when a digit other than 0 comes before the point.
    for (char c : digits) {
        // Only zeros stood before the point, so the number was too small: "0." with 400 zeros and
        // a 1 gives 0, while a 1 with 400 zeros after it gives infinity.
        if (c == '.')
            return 0;
        if (c != '0')
            return std::numeric_limits<double>::infinity();
    }
    return 0;
}

// Throws XPathError for an expression that cannot be used. The types of the variables are built
// into the program, while their values are not read here.
Program Compile(std::string_view expression, const XPathVariableSet* variables) {
    Program program = Parser(expression, variables).Run();
    // Must wait for the finished parse, since whether a step can be fused depends on the complete
    // trees of its predicates.
    FuseDescendantSteps(program);
    return program;
}

} // namespace lattica::xpath
