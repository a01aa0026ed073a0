/* A Bison parser, made by GNU Bison 3.8.2.  */

/* Bison implementation for Yacc-like parsers in C

   Copyright (C) 1984, 1989-1990, 2000-2015, 2018-2021 Free Software Foundation,
   Inc.

   This program is free software: you can redistribute it and/or modify
   it under the terms of the GNU General Public License as published by
   the Free Software Foundation, either version 3 of the License, or
   (at your option) any later version.

   This program is distributed in the hope that it will be useful,
   but WITHOUT ANY WARRANTY; without even the implied warranty of
   MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
   GNU General Public License for more details.

   You should have received a copy of the GNU General Public License
   along with this program.  If not, see <https://www.gnu.org/licenses/>.  */

/* As a special exception, you may create a larger work that contains
   part or all of the Bison parser skeleton and distribute that work
   under terms of your choice, so long as that work isn't itself a
   parser generator using the skeleton or a modified version thereof
   as a parser skeleton.  Alternatively, if you modify or redistribute
   the parser skeleton itself, you may (at your option) remove this
   special exception, which will cause the skeleton and the resulting
   Bison output files to be licensed under the GNU General Public
   License without this special exception.

   This special exception was added by the Free Software Foundation in
   version 2.2 of Bison.  */

/* C LALR(1) parser skeleton written by Richard Stallman, by
   simplifying the original so-called "semantic" parser.  */

/* DO NOT RELY ON FEATURES THAT ARE NOT DOCUMENTED in the manual,
   especially those whose name start with YY_ or yy_.  They are
   private implementation details that can be changed or removed.  */

/* All symbols defined below should begin with yy or YY, to avoid
   infringing on user name space.  This should be done even for local
   variables, as they might otherwise be expanded by user macros.
   There are some unavoidable exceptions within include files to
   define necessary library symbols; they are noted "INFRINGES ON
   USER NAME SPACE" below.  */

/* Identify Bison output, and Bison version.  */
#define YYBISON 30802

/* Bison version string.  */
#define YYBISON_VERSION "3.8.2"

/* Skeleton name.  */
#define YYSKELETON_NAME "yacc.c"

/* Pure parsers.  */
#define YYPURE 2

/* Push parsers.  */
#define YYPUSH 0

/* Pull parsers.  */
#define YYPULL 1

/* Substitute the type names.  */
#define YYSTYPE         KS_STYPE
#define YYLTYPE         KS_LTYPE
/* Substitute the variable and function names.  */
#define yyparse         ks_parse
#define yylex           ks_lex
#define yyerror         ks_error
#define yydebug         ks_debug
#define yynerrs         ks_nerrs


# ifndef YY_CAST
#  ifdef __cplusplus
#   define YY_CAST(Type, Val) static_cast<Type> (Val)
#   define YY_REINTERPRET_CAST(Type, Val) reinterpret_cast<Type> (Val)
#  else
#   define YY_CAST(Type, Val) ((Type) (Val))
#   define YY_REINTERPRET_CAST(Type, Val) ((Type) (Val))
#  endif
# endif
# ifndef YY_NULLPTR
#  if defined __cplusplus
#   if 201103L <= __cplusplus
#    define YY_NULLPTR nullptr
#   else
#    define YY_NULLPTR 0
#   endif
#  else
#   define YY_NULLPTR ((void*)0)
#  endif
# endif


/* Debug traces.  */
#ifndef KS_DEBUG
# if defined YYDEBUG
#if YYDEBUG
#   define KS_DEBUG 1
#  else
#   define KS_DEBUG 0
#  endif
# else /* ! defined YYDEBUG */
#  define KS_DEBUG 1
# endif /* ! defined YYDEBUG */
#endif  /* ! defined KS_DEBUG */
#if KS_DEBUG
extern int ks_debug;
#endif
/* "%code requires" blocks.  */

#include "script/compiler/semantic_value.h"
namespace kst::script { class Parser; }
/* The stacks may grow: their entries are plain data. */
#define KS_STYPE_IS_TRIVIAL 1


/* Token kinds.  */
#ifndef KS_TOKENTYPE
# define KS_TOKENTYPE
  enum ks_tokentype
  {
    TOKEN_KS_EMPTY = -2,
    TOKEN_YYEOF = 0,               /* "end of file"  */
    TOKEN_KS_error = 256,          /* error  */
    TOKEN_KS_UNDEF = 287,          /* "invalid token"  */
    TOKEN_ID = 258,                /* ID  */
    TOKEN_STRING_LITERAL = 259,    /* STRING_LITERAL  */
    TOKEN_NUMBER_LITERAL = 260,    /* NUMBER_LITERAL  */
    TOKEN_VOID = 261,              /* VOID  */
    TOKEN_BOOLEAN_LITERAL = 262,   /* BOOLEAN_LITERAL  */
    TOKEN_CLASS = 263,             /* CLASS  */
    TOKEN_OBJECT = 264,            /* OBJECT  */
    TOKEN_NUMBER = 265,            /* NUMBER  */
    TOKEN_STRING = 266,            /* STRING  */
    TOKEN_BOOLEAN = 267,           /* BOOLEAN  */
    TOKEN_THIS = 268,              /* THIS  */
    TOKEN_NE = 269,                /* NE  */
    TOKEN_EQ = 270,                /* EQ  */
    TOKEN_LT = 271,                /* LT  */
    TOKEN_LE = 272,                /* LE  */
    TOKEN_GE = 273,                /* GE  */
    TOKEN_GT = 274,                /* GT  */
    TOKEN_AND = 275,               /* AND  */
    TOKEN_OR = 276,                /* OR  */
    TOKEN_NOT = 277,               /* NOT  */
    TOKEN_ASSIGN = 278,            /* ASSIGN  */
    TOKEN_IF = 279,                /* IF  */
    TOKEN_ELSE = 280,              /* ELSE  */
    TOKEN_IMPORT = 281,            /* IMPORT  */
    TOKEN_RETURN = 282,            /* RETURN  */
    TOKEN_WHILE = 283,             /* WHILE  */
    TOKEN_FOR = 284,               /* FOR  */
    TOKEN_IN = 285,                /* IN  */
    TOKEN_SCANNER_ERROR = 286      /* SCANNER_ERROR  */
  };
  typedef enum ks_tokentype ks_token_kind_t;
#endif

/* Value type.  */
#if ! defined KS_STYPE && ! defined KS_STYPE_IS_DECLARED
typedef kst::script::SemanticValue KS_STYPE;
# define KS_STYPE_IS_TRIVIAL 1
# define KS_STYPE_IS_DECLARED 1
#endif

/* Location type.  */
#if ! defined KS_LTYPE && ! defined KS_LTYPE_IS_DECLARED
typedef struct KS_LTYPE KS_LTYPE;
struct KS_LTYPE
{
  int first_line;
  int first_column;
  int last_line;
  int last_column;
};
# define KS_LTYPE_IS_DECLARED 1
# define KS_LTYPE_IS_TRIVIAL 1
#endif




int ks_parse (kst::script::Parser& parser);



/* Symbol kind.  */
enum yysymbol_kind_t
{
  YYSYMBOL_YYEMPTY = -2,
  YYSYMBOL_YYEOF = 0,                      /* "end of file"  */
  YYSYMBOL_YYerror = 1,                    /* error  */
  YYSYMBOL_YYUNDEF = 2,                    /* "invalid token"  */
  YYSYMBOL_ID = 3,                         /* ID  */
  YYSYMBOL_STRING_LITERAL = 4,             /* STRING_LITERAL  */
  YYSYMBOL_NUMBER_LITERAL = 5,             /* NUMBER_LITERAL  */
  YYSYMBOL_VOID = 6,                       /* VOID  */
  YYSYMBOL_BOOLEAN_LITERAL = 7,            /* BOOLEAN_LITERAL  */
  YYSYMBOL_CLASS = 8,                      /* CLASS  */
  YYSYMBOL_OBJECT = 9,                     /* OBJECT  */
  YYSYMBOL_NUMBER = 10,                    /* NUMBER  */
  YYSYMBOL_STRING = 11,                    /* STRING  */
  YYSYMBOL_BOOLEAN = 12,                   /* BOOLEAN  */
  YYSYMBOL_THIS = 13,                      /* THIS  */
  YYSYMBOL_NE = 14,                        /* NE  */
  YYSYMBOL_EQ = 15,                        /* EQ  */
  YYSYMBOL_LT = 16,                        /* LT  */
  YYSYMBOL_LE = 17,                        /* LE  */
  YYSYMBOL_GE = 18,                        /* GE  */
  YYSYMBOL_GT = 19,                        /* GT  */
  YYSYMBOL_AND = 20,                       /* AND  */
  YYSYMBOL_OR = 21,                        /* OR  */
  YYSYMBOL_NOT = 22,                       /* NOT  */
  YYSYMBOL_ASSIGN = 23,                    /* ASSIGN  */
  YYSYMBOL_IF = 24,                        /* IF  */
  YYSYMBOL_ELSE = 25,                      /* ELSE  */
  YYSYMBOL_IMPORT = 26,                    /* IMPORT  */
  YYSYMBOL_RETURN = 27,                    /* RETURN  */
  YYSYMBOL_WHILE = 28,                     /* WHILE  */
  YYSYMBOL_FOR = 29,                       /* FOR  */
  YYSYMBOL_IN = 30,                        /* IN  */
  YYSYMBOL_SCANNER_ERROR = 31,             /* SCANNER_ERROR  */
  YYSYMBOL_32_ = 32,                       /* ';'  */
  YYSYMBOL_33_ = 33,                       /* ','  */
  YYSYMBOL_34_ = 34,                       /* '.'  */
  YYSYMBOL_35_ = 35,                       /* '('  */
  YYSYMBOL_36_ = 36,                       /* ')'  */
  YYSYMBOL_37_ = 37,                       /* '}'  */
  YYSYMBOL_38_ = 38,                       /* '{'  */
  YYSYMBOL_39_ = 39,                       /* '+'  */
  YYSYMBOL_40_ = 40,                       /* '-'  */
  YYSYMBOL_41_ = 41,                       /* '*'  */
  YYSYMBOL_42_ = 42,                       /* '/'  */
  YYSYMBOL_43_ = 43,                       /* '%'  */
  YYSYMBOL_YYACCEPT = 44,                  /* $accept  */
  YYSYMBOL_program = 45,                   /* program  */
  YYSYMBOL_error_mark = 46,                /* error_mark  */
  YYSYMBOL_import_section = 47,            /* import_section  */
  YYSYMBOL_import_statement = 48,          /* import_statement  */
  YYSYMBOL_import_list = 49,               /* import_list  */
  YYSYMBOL_import_list_rest = 50,          /* import_list_rest  */
  YYSYMBOL_import_name = 51,               /* import_name  */
  YYSYMBOL_dotted_tail = 52,               /* dotted_tail  */
  YYSYMBOL_definitions = 53,               /* definitions  */
  YYSYMBOL_function_definition = 54,       /* function_definition  */
  YYSYMBOL_function_name = 55,             /* function_name  */
  YYSYMBOL_parameter_list = 56,            /* parameter_list  */
  YYSYMBOL_parameter_list_rest = 57,       /* parameter_list_rest  */
  YYSYMBOL_parameter = 58,                 /* parameter  */
  YYSYMBOL_class_definition = 59,          /* class_definition  */
  YYSYMBOL_class_head = 60,                /* class_head  */
  YYSYMBOL_class_end = 61,                 /* class_end  */
  YYSYMBOL_method_list = 62,               /* method_list  */
  YYSYMBOL_block = 63,                     /* block  */
  YYSYMBOL_body = 64,                      /* body  */
  YYSYMBOL_block_open = 65,                /* block_open  */
  YYSYMBOL_object_declarations = 66,       /* object_declarations  */
  YYSYMBOL_object_declaration = 67,        /* object_declaration  */
  YYSYMBOL_object_list = 68,               /* object_list  */
  YYSYMBOL_object_list_rest = 69,          /* object_list_rest  */
  YYSYMBOL_object_item = 70,               /* object_item  */
  YYSYMBOL_object_name = 71,               /* object_name  */
  YYSYMBOL_initialised_object = 72,        /* initialised_object  */
  YYSYMBOL_initialised_name = 73,          /* initialised_name  */
  YYSYMBOL_statements = 74,                /* statements  */
  YYSYMBOL_statement = 75,                 /* statement  */
  YYSYMBOL_assignment_or_call = 76,        /* assignment_or_call  */
  YYSYMBOL_while_statement = 77,           /* while_statement  */
  YYSYMBOL_while_keyword = 78,             /* while_keyword  */
  YYSYMBOL_for_statement = 79,             /* for_statement  */
  YYSYMBOL_for_head = 80,                  /* for_head  */
  YYSYMBOL_for_variable = 81,              /* for_variable  */
  YYSYMBOL_for_key_value = 82,             /* for_key_value  */
  YYSYMBOL_if_statement = 83,              /* if_statement  */
  YYSYMBOL_else_jump = 84,                 /* else_jump  */
  YYSYMBOL_if_keyword = 85,                /* if_keyword  */
  YYSYMBOL_return_statement = 86,          /* return_statement  */
  YYSYMBOL_return_keyword = 87,            /* return_keyword  */
  YYSYMBOL_target_base = 88,               /* target_base  */
  YYSYMBOL_target = 89,                    /* target  */
  YYSYMBOL_expression = 90,                /* expression  */
  YYSYMBOL_test = 91,                      /* test  */
  YYSYMBOL_mark = 92,                      /* mark  */
  YYSYMBOL_or_expression = 93,             /* or_expression  */
  YYSYMBOL_or_left = 94,                   /* or_left  */
  YYSYMBOL_and_expression = 95,            /* and_expression  */
  YYSYMBOL_and_left = 96,                  /* and_left  */
  YYSYMBOL_not_expression = 97,            /* not_expression  */
  YYSYMBOL_and_right = 98,                 /* and_right  */
  YYSYMBOL_comparison = 99,                /* comparison  */
  YYSYMBOL_additive = 100,                 /* additive  */
  YYSYMBOL_additive_left = 101,            /* additive_left  */
  YYSYMBOL_multiplicative = 102,           /* multiplicative  */
  YYSYMBOL_multiplicative_left = 103,      /* multiplicative_left  */
  YYSYMBOL_unary = 104,                    /* unary  */
  YYSYMBOL_unary_operand = 105,            /* unary_operand  */
  YYSYMBOL_postfix = 106,                  /* postfix  */
  YYSYMBOL_postfix_base = 107,             /* postfix_base  */
  YYSYMBOL_primary = 108,                  /* primary  */
  YYSYMBOL_rvalue_suffixes = 109,          /* rvalue_suffixes  */
  YYSYMBOL_suffixes = 110,                 /* suffixes  */
  YYSYMBOL_suffix_prefix = 111,            /* suffix_prefix  */
  YYSYMBOL_suffix = 112,                   /* suffix  */
  YYSYMBOL_arguments = 113,                /* arguments  */
  YYSYMBOL_arguments_rest = 114,           /* arguments_rest  */
  YYSYMBOL_argument = 115                  /* argument  */
};
typedef enum yysymbol_kind_t yysymbol_kind_t;



/* Unqualified %code blocks.  */

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "script/compiler/grammar.h"
#include "script/compiler/parser.h"

#define YYMAXDEPTH (kst::script::Parser::stack_depth)
#define YYFPRINTF trace_line

namespace {

using kst::script::BinaryOperator;
using kst::script::Command;
using kst::script::Parser;
using kst::script::SemanticValue;
namespace type = kst::script::expression_type;

int ks_lex(KS_STYPE* value, KS_LTYPE* location, Parser& parser) {
    const int code = parser.next_token(*value);
    parser.position(&location->first_line, &location->first_column);
    location->last_line = location->first_line;
    location->last_column = location->first_column;
    return code;
}

void ks_error(KS_LTYPE*, Parser& parser, const char* message) {
    const std::string text = message;
    parser.error(text == "memory exhausted" ? "parser stack overflow" : text);
}

std::string text_of(const SemanticValue& value) { return value.text != nullptr ? value.text : ""; }

kst::script::ReductionObserver reduction_observer = nullptr;

// The parser's trace lines: only the reductions are handed on.
int trace_line(FILE*, const char* format, ...) {
    static constexpr std::string_view reducing = "Reducing stack by rule %d";
    if (reduction_observer == nullptr || std::string_view(format).substr(0, reducing.size()) != reducing) return 0;
    va_list arguments;
    va_start(arguments, format);
    const int rule = va_arg(arguments, int);
    va_end(arguments);
    reduction_observer(rule);
    return 0;
}

}  // namespace


#ifdef short
# undef short
#endif

/* On compilers that do not define __PTRDIFF_MAX__ etc., make sure
   <limits.h> and (if available) <stdint.h> are included
   so that the code can choose integer types of a good width.  */

#ifndef __PTRDIFF_MAX__
# include <limits.h> /* INFRINGES ON USER NAME SPACE */
# if defined __STDC_VERSION__ && 199901 <= __STDC_VERSION__
#  include <stdint.h> /* INFRINGES ON USER NAME SPACE */
#  define YY_STDINT_H
# endif
#endif

/* Narrow types that promote to a signed type and that can represent a
   signed or unsigned integer of at least N bits.  In tables they can
   save space and decrease cache pressure.  Promoting to a signed type
   helps avoid bugs in integer arithmetic.  */

#ifdef __INT_LEAST8_MAX__
typedef __INT_LEAST8_TYPE__ yytype_int8;
#elif defined YY_STDINT_H
typedef int_least8_t yytype_int8;
#else
typedef signed char yytype_int8;
#endif

#ifdef __INT_LEAST16_MAX__
typedef __INT_LEAST16_TYPE__ yytype_int16;
#elif defined YY_STDINT_H
typedef int_least16_t yytype_int16;
#else
typedef short yytype_int16;
#endif

/* Work around bug in HP-UX 11.23, which defines these macros
   incorrectly for preprocessor constants.  This workaround can likely
   be removed in 2023, as HPE has promised support for HP-UX 11.23
   (aka HP-UX 11i v2) only through the end of 2022; see Table 2 of
   <https://h20195.www2.hpe.com/V2/getpdf.aspx/4AA4-7673ENW.pdf>.  */
#ifdef __hpux
# undef UINT_LEAST8_MAX
# undef UINT_LEAST16_MAX
# define UINT_LEAST8_MAX 255
# define UINT_LEAST16_MAX 65535
#endif

#if defined __UINT_LEAST8_MAX__ && __UINT_LEAST8_MAX__ <= __INT_MAX__
typedef __UINT_LEAST8_TYPE__ yytype_uint8;
#elif (!defined __UINT_LEAST8_MAX__ && defined YY_STDINT_H \
       && UINT_LEAST8_MAX <= INT_MAX)
typedef uint_least8_t yytype_uint8;
#elif !defined __UINT_LEAST8_MAX__ && UCHAR_MAX <= INT_MAX
typedef unsigned char yytype_uint8;
#else
typedef short yytype_uint8;
#endif

#if defined __UINT_LEAST16_MAX__ && __UINT_LEAST16_MAX__ <= __INT_MAX__
typedef __UINT_LEAST16_TYPE__ yytype_uint16;
#elif (!defined __UINT_LEAST16_MAX__ && defined YY_STDINT_H \
       && UINT_LEAST16_MAX <= INT_MAX)
typedef uint_least16_t yytype_uint16;
#elif !defined __UINT_LEAST16_MAX__ && USHRT_MAX <= INT_MAX
typedef unsigned short yytype_uint16;
#else
typedef int yytype_uint16;
#endif

#ifndef YYPTRDIFF_T
# if defined __PTRDIFF_TYPE__ && defined __PTRDIFF_MAX__
#  define YYPTRDIFF_T __PTRDIFF_TYPE__
#  define YYPTRDIFF_MAXIMUM __PTRDIFF_MAX__
# elif defined PTRDIFF_MAX
#  ifndef ptrdiff_t
#   include <stddef.h> /* INFRINGES ON USER NAME SPACE */
#  endif
#  define YYPTRDIFF_T ptrdiff_t
#  define YYPTRDIFF_MAXIMUM PTRDIFF_MAX
# else
#  define YYPTRDIFF_T long
#  define YYPTRDIFF_MAXIMUM LONG_MAX
# endif
#endif

#ifndef YYSIZE_T
# ifdef __SIZE_TYPE__
#  define YYSIZE_T __SIZE_TYPE__
# elif defined size_t
#  define YYSIZE_T size_t
# elif defined __STDC_VERSION__ && 199901 <= __STDC_VERSION__
#  include <stddef.h> /* INFRINGES ON USER NAME SPACE */
#  define YYSIZE_T size_t
# else
#  define YYSIZE_T unsigned
# endif
#endif

#define YYSIZE_MAXIMUM                                  \
  YY_CAST (YYPTRDIFF_T,                                 \
           (YYPTRDIFF_MAXIMUM < YY_CAST (YYSIZE_T, -1)  \
            ? YYPTRDIFF_MAXIMUM                         \
            : YY_CAST (YYSIZE_T, -1)))

#define YYSIZEOF(X) YY_CAST (YYPTRDIFF_T, sizeof (X))


/* Stored state numbers (used for stacks). */
typedef yytype_uint8 yy_state_t;

/* State numbers in computations.  */
typedef int yy_state_fast_t;

#ifndef YY_
# if defined YYENABLE_NLS && YYENABLE_NLS
#  if ENABLE_NLS
#   include <libintl.h> /* INFRINGES ON USER NAME SPACE */
#   define YY_(Msgid) dgettext ("bison-runtime", Msgid)
#  endif
# endif
# ifndef YY_
#  define YY_(Msgid) Msgid
# endif
#endif


#ifndef YY_ATTRIBUTE_PURE
# if defined __GNUC__ && 2 < __GNUC__ + (96 <= __GNUC_MINOR__)
#  define YY_ATTRIBUTE_PURE __attribute__ ((__pure__))
# else
#  define YY_ATTRIBUTE_PURE
# endif
#endif

#ifndef YY_ATTRIBUTE_UNUSED
# if defined __GNUC__ && 2 < __GNUC__ + (7 <= __GNUC_MINOR__)
#  define YY_ATTRIBUTE_UNUSED __attribute__ ((__unused__))
# else
#  define YY_ATTRIBUTE_UNUSED
# endif
#endif

/* Suppress unused-variable warnings by "using" E.  */
#if ! defined lint || defined __GNUC__
# define YY_USE(E) ((void) (E))
#else
# define YY_USE(E) /* empty */
#endif

/* Suppress an incorrect diagnostic about yylval being uninitialized.  */
#if defined __GNUC__ && ! defined __ICC && 406 <= __GNUC__ * 100 + __GNUC_MINOR__
# if __GNUC__ * 100 + __GNUC_MINOR__ < 407
#  define YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN                           \
    _Pragma ("GCC diagnostic push")                                     \
    _Pragma ("GCC diagnostic ignored \"-Wuninitialized\"")
# else
#  define YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN                           \
    _Pragma ("GCC diagnostic push")                                     \
    _Pragma ("GCC diagnostic ignored \"-Wuninitialized\"")              \
    _Pragma ("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
# endif
# define YY_IGNORE_MAYBE_UNINITIALIZED_END      \
    _Pragma ("GCC diagnostic pop")
#else
# define YY_INITIAL_VALUE(Value) Value
#endif
#ifndef YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN
# define YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN
# define YY_IGNORE_MAYBE_UNINITIALIZED_END
#endif
#ifndef YY_INITIAL_VALUE
# define YY_INITIAL_VALUE(Value) /* Nothing. */
#endif

#if defined __cplusplus && defined __GNUC__ && ! defined __ICC && 6 <= __GNUC__
# define YY_IGNORE_USELESS_CAST_BEGIN                          \
    _Pragma ("GCC diagnostic push")                            \
    _Pragma ("GCC diagnostic ignored \"-Wuseless-cast\"")
# define YY_IGNORE_USELESS_CAST_END            \
    _Pragma ("GCC diagnostic pop")
#endif
#ifndef YY_IGNORE_USELESS_CAST_BEGIN
# define YY_IGNORE_USELESS_CAST_BEGIN
# define YY_IGNORE_USELESS_CAST_END
#endif


#define YY_ASSERT(E) ((void) (0 && (E)))

#if !defined yyoverflow

/* The parser invokes alloca or malloc; define the necessary symbols.  */

# ifdef YYSTACK_USE_ALLOCA
#  if YYSTACK_USE_ALLOCA
#   ifdef __GNUC__
#    define YYSTACK_ALLOC __builtin_alloca
#   elif defined __BUILTIN_VA_ARG_INCR
#    include <alloca.h> /* INFRINGES ON USER NAME SPACE */
#   elif defined _AIX
#    define YYSTACK_ALLOC __alloca
#   elif defined _MSC_VER
#    include <malloc.h> /* INFRINGES ON USER NAME SPACE */
#    define alloca _alloca
#   else
#    define YYSTACK_ALLOC alloca
#    if ! defined _ALLOCA_H && ! defined EXIT_SUCCESS
#     include <stdlib.h> /* INFRINGES ON USER NAME SPACE */
      /* Use EXIT_SUCCESS as a witness for stdlib.h.  */
#     ifndef EXIT_SUCCESS
#      define EXIT_SUCCESS 0
#     endif
#    endif
#   endif
#  endif
# endif

# ifdef YYSTACK_ALLOC
   /* Pacify GCC's 'empty if-body' warning.  */
#  define YYSTACK_FREE(Ptr) do { /* empty */; } while (0)
#  ifndef YYSTACK_ALLOC_MAXIMUM
    /* The OS might guarantee only one guard page at the bottom of the stack,
       and a page size can be as small as 4096 bytes.  So we cannot safely
       invoke alloca (N) if N exceeds 4096.  Use a slightly smaller number
       to allow for a few compiler-allocated temporary stack slots.  */
#   define YYSTACK_ALLOC_MAXIMUM 4032 /* reasonable circa 2006 */
#  endif
# else
#  define YYSTACK_ALLOC YYMALLOC
#  define YYSTACK_FREE YYFREE
#  ifndef YYSTACK_ALLOC_MAXIMUM
#   define YYSTACK_ALLOC_MAXIMUM YYSIZE_MAXIMUM
#  endif
#  if (defined __cplusplus && ! defined EXIT_SUCCESS \
       && ! ((defined YYMALLOC || defined malloc) \
             && (defined YYFREE || defined free)))
#   include <stdlib.h> /* INFRINGES ON USER NAME SPACE */
#   ifndef EXIT_SUCCESS
#    define EXIT_SUCCESS 0
#   endif
#  endif
#  ifndef YYMALLOC
#   define YYMALLOC malloc
#   if ! defined malloc && ! defined EXIT_SUCCESS
void *malloc (YYSIZE_T); /* INFRINGES ON USER NAME SPACE */
#   endif
#  endif
#  ifndef YYFREE
#   define YYFREE free
#   if ! defined free && ! defined EXIT_SUCCESS
void free (void *); /* INFRINGES ON USER NAME SPACE */
#   endif
#  endif
# endif
#endif /* !defined yyoverflow */

#if (! defined yyoverflow \
     && (! defined __cplusplus \
         || (defined KS_LTYPE_IS_TRIVIAL && KS_LTYPE_IS_TRIVIAL \
             && defined KS_STYPE_IS_TRIVIAL && KS_STYPE_IS_TRIVIAL)))

/* A type that is properly aligned for any stack member.  */
union yyalloc
{
  yy_state_t yyss_alloc;
  YYSTYPE yyvs_alloc;
  YYLTYPE yyls_alloc;
};

/* The size of the maximum gap between one aligned stack and the next.  */
# define YYSTACK_GAP_MAXIMUM (YYSIZEOF (union yyalloc) - 1)

/* The size of an array large to enough to hold all stacks, each with
   N elements.  */
# define YYSTACK_BYTES(N) \
     ((N) * (YYSIZEOF (yy_state_t) + YYSIZEOF (YYSTYPE) \
             + YYSIZEOF (YYLTYPE)) \
      + 2 * YYSTACK_GAP_MAXIMUM)

# define YYCOPY_NEEDED 1

/* Relocate STACK from its old location to the new one.  The
   local variables YYSIZE and YYSTACKSIZE give the old and new number of
   elements in the stack, and YYPTR gives the new location of the
   stack.  Advance YYPTR to a properly aligned location for the next
   stack.  */
# define YYSTACK_RELOCATE(Stack_alloc, Stack)                           \
    do                                                                  \
      {                                                                 \
        YYPTRDIFF_T yynewbytes;                                         \
        YYCOPY (&yyptr->Stack_alloc, Stack, yysize);                    \
        Stack = &yyptr->Stack_alloc;                                    \
        yynewbytes = yystacksize * YYSIZEOF (*Stack) + YYSTACK_GAP_MAXIMUM; \
        yyptr += yynewbytes / YYSIZEOF (*yyptr);                        \
      }                                                                 \
    while (0)

#endif

#if defined YYCOPY_NEEDED && YYCOPY_NEEDED
/* Copy COUNT objects from SRC to DST.  The source and destination do
   not overlap.  */
# ifndef YYCOPY
#  if defined __GNUC__ && 1 < __GNUC__
#   define YYCOPY(Dst, Src, Count) \
      __builtin_memcpy (Dst, Src, YY_CAST (YYSIZE_T, (Count)) * sizeof (*(Src)))
#  else
#   define YYCOPY(Dst, Src, Count)              \
      do                                        \
        {                                       \
          YYPTRDIFF_T yyi;                      \
          for (yyi = 0; yyi < (Count); yyi++)   \
            (Dst)[yyi] = (Src)[yyi];            \
        }                                       \
      while (0)
#  endif
# endif
#endif /* !YYCOPY_NEEDED */

/* YYFINAL -- State number of the termination state.  */
#define YYFINAL  11
/* YYLAST -- Last index in YYTABLE.  */
#define YYLAST   219

/* YYNTOKENS -- Number of terminals.  */
#define YYNTOKENS  44
/* YYNNTS -- Number of nonterminals.  */
#define YYNNTS  72
/* YYNRULES -- Number of rules.  */
#define YYNRULES  139
/* YYNSTATES -- Number of states.  */
#define YYNSTATES  221

/* YYMAXUTOK -- Last valid token kind.  */
#define YYMAXUTOK   287


/* YYTRANSLATE(TOKEN-NUM) -- Symbol number corresponding to TOKEN-NUM
   as returned by yylex, with out-of-bounds checking.  */
#define YYTRANSLATE(YYX)                                \
  (0 <= (YYX) && (YYX) <= YYMAXUTOK                     \
   ? YY_CAST (yysymbol_kind_t, yytranslate[YYX])        \
   : YYSYMBOL_YYUNDEF)

/* YYTRANSLATE[TOKEN-NUM] -- Symbol number corresponding to TOKEN-NUM
   as returned by yylex.  */
static const yytype_int8 yytranslate[] =
{
       0,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,    43,     2,     2,
      35,    36,    41,    39,    33,    40,    34,    42,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,    32,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,    38,     2,    37,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
       2,     2,     2,     2,     2,     2,     1,     2,     3,     4,
       5,     6,     7,     8,     9,    10,    11,    12,    13,    14,
      15,    16,    17,    18,    19,    20,    21,    22,    23,    24,
      25,    26,    27,    28,    29,    30,    31,     2
};

#if KS_DEBUG
/* YYRLINE[YYN] -- Source line where rule number YYN was defined.  */
static const yytype_uint8 yyrline[] =
{
       0,    88,    88,    89,    90,    91,    92,    93,    94,    95,
      96,    97,    98,    99,   100,   101,   102,   103,   104,   105,
     106,   107,   108,   109,   110,   111,   112,   113,   114,   115,
     116,   117,   118,   119,   120,   121,   122,   123,   124,   125,
     126,   127,   128,   129,   130,   131,   132,   133,   134,   135,
     136,   137,   138,   139,   140,   141,   142,   143,   144,   145,
     146,   147,   148,   149,   150,   151,   152,   153,   154,   155,
     156,   157,   158,   159,   160,   161,   162,   163,   164,   165,
     166,   167,   168,   169,   170,   171,   172,   173,   174,   175,
     176,   177,   178,   179,   180,   181,   182,   183,   184,   185,
     186,   187,   188,   189,   190,   191,   192,   193,   194,   195,
     196,   197,   198,   199,   200,   201,   202,   203,   204,   205,
     206,   207,   208,   209,   210,   211,   212,   213,   214,   215,
     216,   217,   218,   219,   220,   221,   222,   223,   224,   225
};
#endif

/** Accessing symbol of state STATE.  */
#define YY_ACCESSING_SYMBOL(State) YY_CAST (yysymbol_kind_t, yystos[State])

#if KS_DEBUG || 1
/* The user-facing name of the symbol whose (internal) number is
   YYSYMBOL.  No bounds checking.  */
static const char *yysymbol_name (yysymbol_kind_t yysymbol) YY_ATTRIBUTE_UNUSED;

/* YYTNAME[SYMBOL-NUM] -- String name of the symbol SYMBOL-NUM.
   First, the terminals, then, starting at YYNTOKENS, nonterminals.  */
static const char *const yytname[] =
{
  "\"end of file\"", "error", "\"invalid token\"", "ID", "STRING_LITERAL",
  "NUMBER_LITERAL", "VOID", "BOOLEAN_LITERAL", "CLASS", "OBJECT", "NUMBER",
  "STRING", "BOOLEAN", "THIS", "NE", "EQ", "LT", "LE", "GE", "GT", "AND",
  "OR", "NOT", "ASSIGN", "IF", "ELSE", "IMPORT", "RETURN", "WHILE", "FOR",
  "IN", "SCANNER_ERROR", "';'", "','", "'.'", "'('", "')'", "'}'", "'{'",
  "'+'", "'-'", "'*'", "'/'", "'%'", "$accept", "program", "error_mark",
  "import_section", "import_statement", "import_list", "import_list_rest",
  "import_name", "dotted_tail", "definitions", "function_definition",
  "function_name", "parameter_list", "parameter_list_rest", "parameter",
  "class_definition", "class_head", "class_end", "method_list", "block",
  "body", "block_open", "object_declarations", "object_declaration",
  "object_list", "object_list_rest", "object_item", "object_name",
  "initialised_object", "initialised_name", "statements", "statement",
  "assignment_or_call", "while_statement", "while_keyword",
  "for_statement", "for_head", "for_variable", "for_key_value",
  "if_statement", "else_jump", "if_keyword", "return_statement",
  "return_keyword", "target_base", "target", "expression", "test", "mark",
  "or_expression", "or_left", "and_expression", "and_left",
  "not_expression", "and_right", "comparison", "additive", "additive_left",
  "multiplicative", "multiplicative_left", "unary", "unary_operand",
  "postfix", "postfix_base", "primary", "rvalue_suffixes", "suffixes",
  "suffix_prefix", "suffix", "arguments", "arguments_rest", "argument", YY_NULLPTR
};

static const char *
yysymbol_name (yysymbol_kind_t yysymbol)
{
  return yytname[yysymbol];
}
#endif

#define YYPACT_NINF (-160)

#define yypact_value_is_default(Yyn) \
  ((Yyn) == YYPACT_NINF)

#define YYTABLE_NINF (-128)

#define yytable_value_is_error(Yyn) \
  0

/* YYPACT[STATE-NUM] -- Index in YYTABLE of the portion describing
   STATE-NUM.  */
static const yytype_int16 yypact[] =
{
     137,  -160,    22,    37,    18,    34,   137,    42,    11,    46,
      64,  -160,    74,  -160,    18,  -160,  -160,  -160,    83,  -160,
    -160,    97,  -160,    96,    93,    98,    78,  -160,  -160,   119,
      28,  -160,    11,    64,  -160,  -160,   144,  -160,    77,    12,
      88,  -160,    72,  -160,   120,  -160,  -160,    78,  -160,  -160,
    -160,  -160,  -160,  -160,    77,    77,    89,  -160,   141,   143,
     139,   152,  -160,  -160,   104,     2,    67,    84,  -160,  -160,
    -160,    69,   136,  -160,  -160,   171,    18,  -160,  -160,   140,
    -160,  -160,  -160,  -160,    89,    89,    89,    89,    89,    89,
      89,    89,    89,    89,    89,  -160,  -160,    79,  -160,  -160,
     142,   146,    15,  -160,    77,    77,    24,    24,    24,    24,
      24,    24,  -160,    84,    84,  -160,  -160,  -160,   138,    77,
      99,    13,   171,  -160,  -160,    15,   145,  -160,   152,  -160,
    -160,  -160,  -160,  -160,  -160,  -160,  -160,   147,   148,   149,
    -160,  -160,  -160,    18,   146,  -160,  -160,  -160,    77,  -160,
    -160,    29,  -160,  -160,   148,  -160,    -8,    19,  -160,    27,
      33,  -160,  -160,  -160,   151,    29,  -160,  -160,  -160,  -160,
    -160,   150,  -160,    66,    53,  -160,  -160,  -160,  -160,  -160,
     172,    13,  -160,  -160,   150,     4,  -160,  -160,   154,    77,
    -160,  -160,   156,   160,   161,  -160,  -160,   157,   158,    13,
    -160,   163,   174,    77,    77,    13,  -160,  -160,   155,  -160,
    -160,   162,   164,  -160,   159,  -160,  -160,  -160,     5,  -160,
    -160
};

/* YYDEFACT[STATE-NUM] -- Default reduction number in state STATE-NUM.
   Performed when YYTABLE does not specify something else to do.  Zero
   means the default is an error.  */
static const yytype_uint8 yydefact[] =
{
       0,     3,     0,     0,    38,     6,     0,     0,    14,     0,
      11,     1,     0,    15,    38,     5,     4,     8,     0,    12,
       7,     0,     9,     0,    46,     0,    43,    44,    45,     0,
       2,    37,    14,    11,    40,    39,     0,    41,     0,     0,
       0,    16,     0,    17,     0,    13,    10,    43,   123,   120,
     119,   122,   121,   124,     0,     0,     0,    47,    83,     0,
      88,     0,    91,    94,   102,     0,   105,     0,   110,   113,
     128,   116,     0,    27,    28,    22,    38,    42,    93,    89,
     114,   112,    86,    86,     0,     0,     0,     0,     0,     0,
       0,     0,     0,     0,     0,   115,   125,     0,    19,    25,
       0,    24,     0,   118,     0,     0,    99,    98,    96,    97,
     101,   100,   111,   103,   104,   107,   108,   109,     0,   136,
     126,     0,     0,    21,    31,     0,     0,    92,    87,    95,
      90,   133,   129,   130,   131,   132,   139,     0,   138,     0,
      36,    34,    18,    38,    24,    30,    29,   134,     0,   135,
      35,     0,    23,    26,   138,    59,    80,     0,    79,     0,
       0,    58,    56,    57,     0,     0,    51,    52,    86,    53,
      54,     0,    55,     0,     0,   137,   128,    74,    63,    66,
       0,     0,    33,    49,     0,     0,    86,    77,     0,     0,
      61,    81,    69,     0,     0,    65,    86,     0,    89,     0,
      78,     0,     0,     0,     0,     0,    85,    84,    73,    60,
      70,     0,     0,    62,     0,    67,    68,    86,     0,    71,
      72
};

/* YYPGOTO[NTERM-NUM].  */
static const yytype_int16 yypgoto[] =
{
    -160,   186,  -160,   191,  -160,  -160,   166,   176,   169,  -160,
     173,  -160,  -160,    58,    82,  -160,  -160,  -160,    81,  -132,
    -159,  -160,   -11,  -130,  -160,   165,   175,  -160,  -160,  -160,
      40,  -160,  -160,  -160,  -160,  -160,  -160,  -160,  -160,   -10,
    -160,  -160,  -160,  -160,  -160,  -160,   -38,    23,   -81,   -54,
    -160,   105,   106,   -50,  -160,  -160,    68,  -160,    70,    80,
     -44,    75,  -160,  -160,  -160,  -160,    38,  -160,  -160,  -160,
      59,    71
};

/* YYDEFGOTO[NTERM-NUM].  */
static const yytype_uint8 yydefgoto[] =
{
       0,     3,     6,     4,     5,     9,    22,    10,    19,    30,
     125,    42,   100,   123,   101,    43,    44,   153,   126,   141,
     142,   143,    13,    14,    25,    37,    26,    27,    28,    29,
     164,   165,   166,   167,   168,   169,   181,   193,   194,   170,
     214,   171,   172,   173,   176,   174,   136,   186,   104,    58,
      59,    60,    61,    62,   130,    63,    64,    65,    66,    67,
      68,    81,    69,    70,    71,    95,    96,    97,   120,   137,
     149,   138
};

/* YYTABLE[YYPACT[STATE-NUM]] -- What to do in state STATE-NUM.  If
   positive, shift that token.  If negative, reduce the rule whose
   number is the opposite.  If YYTABLE_NINF, syntax error.  */
static const yytype_int16 yytable[] =
{
      57,    79,   105,    31,    78,   197,   139,    48,    49,    50,
      51,    52,    80,    72,   139,   -82,   124,    53,    39,   162,
     177,   163,   195,     7,   -82,     8,    54,    12,   178,   157,
     155,    39,   156,   162,   179,   163,    40,    11,    12,    55,
     208,    90,    91,   140,    56,    18,   213,   -20,    80,    80,
      80,   140,   -32,   157,   -76,   129,   158,   159,   160,   219,
       2,   161,   -64,  -106,  -106,   102,   -50,   140,   180,    48,
      49,    50,    51,    52,    17,    23,   189,    24,    20,    53,
      48,    49,    50,    51,    52,   190,    32,   184,    54,    73,
      53,    74,    48,    49,    50,    51,    52,    21,   187,    54,
       8,    55,    53,  -117,  -117,   199,    56,    75,  -111,  -111,
    -111,    36,    55,   118,   119,   205,   -48,    56,    84,    85,
      86,    87,    88,    89,    55,    92,    93,    94,    34,    56,
      35,   198,   151,  -127,  -127,   188,   218,    -6,     1,   131,
      -6,   132,    38,  -106,  -106,    -6,    -6,    24,   133,   134,
     135,   201,   106,   107,   108,   109,   110,   111,    76,   -92,
     112,   112,   -89,     2,    82,   211,   212,   115,   116,   117,
     113,   114,    83,    98,    99,   192,   103,   210,   121,   122,
     -75,   148,   146,   147,   217,   185,   200,   150,   182,   202,
     203,   204,    16,   206,   207,   209,    15,    33,   215,    46,
     216,    45,   152,    41,   144,   183,   145,   196,   220,   127,
     128,    47,    77,   175,   191,     0,     0,     0,     0,   154
};

static const yytype_int16 yycheck[] =
{
      38,    55,    83,    14,    54,     1,     1,     3,     4,     5,
       6,     7,    56,     1,     1,    23,     1,    13,     3,   151,
       1,   151,   181,     1,    32,     3,    22,     9,     1,    24,
       1,     3,     3,   165,     1,   165,     8,     0,     9,    35,
     199,    39,    40,    38,    40,    34,   205,    35,    92,    93,
      94,    38,    37,    24,    35,   105,    27,    28,    29,   218,
      26,    32,    35,    39,    40,    76,    37,    38,    35,     3,
       4,     5,     6,     7,    32,     1,    23,     3,    32,    13,
       3,     4,     5,     6,     7,    32,     3,   168,    22,     1,
      13,     3,     3,     4,     5,     6,     7,    33,    32,    22,
       3,    35,    13,    34,    35,   186,    40,    35,    41,    42,
      43,    33,    35,    34,    35,   196,    23,    40,    14,    15,
      16,    17,    18,    19,    35,    41,    42,    43,    32,    40,
      32,   185,   143,    34,    35,   173,   217,     0,     1,     1,
       3,     3,    23,    39,    40,     8,     9,     3,    10,    11,
      12,   189,    84,    85,    86,    87,    88,    89,    38,    20,
      90,    91,    21,    26,    21,   203,   204,    92,    93,    94,
      90,    91,    20,    37,     3,     3,    36,     3,    36,    33,
      25,    33,    37,    36,    25,    35,    32,    38,    37,    33,
      30,    30,     6,    36,    36,    32,     5,    21,    36,    33,
      36,    32,   144,    30,   122,   165,   125,   184,   218,   104,
     104,    36,    47,   154,   176,    -1,    -1,    -1,    -1,   148
};

/* YYSTOS[STATE-NUM] -- The symbol kind of the accessing symbol of
   state STATE-NUM.  */
static const yytype_int8 yystos[] =
{
       0,     1,    26,    45,    47,    48,    46,     1,     3,    49,
      51,     0,     9,    66,    67,    47,    45,    32,    34,    52,
      32,    33,    50,     1,     3,    68,    70,    71,    72,    73,
      53,    66,     3,    51,    32,    32,    33,    69,    23,     3,
       8,    54,    55,    59,    60,    52,    50,    70,     3,     4,
       5,     6,     7,    13,    22,    35,    40,    90,    93,    94,
      95,    96,    97,    99,   100,   101,   102,   103,   104,   106,
     107,   108,     1,     1,     3,    35,    38,    69,    97,    93,
     104,   105,    21,    20,    14,    15,    16,    17,    18,    19,
      39,    40,    41,    42,    43,   109,   110,   111,    37,     3,
      56,    58,    66,    36,    92,    92,   100,   100,   100,   100,
     100,   100,   102,   103,   103,   105,   105,   105,    34,    35,
     112,    36,    33,    57,     1,    54,    62,    95,    96,    97,
      98,     1,     3,    10,    11,    12,    90,   113,   115,     1,
      38,    63,    64,    65,    58,    62,    37,    36,    33,   114,
      38,    66,    57,    61,   115,     1,     3,    24,    27,    28,
      29,    32,    63,    67,    74,    75,    76,    77,    78,    79,
      83,    85,    86,    87,    89,   114,    88,     1,     1,     1,
      35,    80,    37,    74,    92,    35,    91,    32,    90,    23,
      32,   110,     3,    81,    82,    64,    91,     1,    93,    92,
      32,    90,    33,    30,    30,    92,    36,    36,    64,    32,
       3,    90,    90,    64,    84,    36,    36,    25,    92,    64,
      83
};

/* YYR1[RULE-NUM] -- Symbol kind of the left-hand side of rule RULE-NUM.  */
static const yytype_int8 yyr1[] =
{
       0,    44,    45,    46,    45,    47,    47,    48,    48,    49,
      50,    50,    51,    52,    52,    53,    53,    53,    54,    54,
      55,    56,    56,    57,    57,    58,    59,    59,    60,    61,
      62,    62,    62,    63,    64,    64,    65,    66,    66,    67,
      67,    68,    69,    69,    70,    70,    71,    72,    73,    74,
      74,    75,    75,    75,    75,    75,    75,    75,    75,    75,
      76,    76,    77,    77,    78,    79,    79,    80,    80,    81,
      82,    83,    83,    83,    83,    84,    85,    86,    86,    87,
      88,    89,    89,    90,    91,    91,    92,    93,    93,    94,
      95,    95,    96,    97,    97,    98,    99,    99,    99,    99,
      99,    99,    99,   100,   100,   100,   101,   102,   102,   102,
     102,   103,   104,   104,   105,   106,   106,   107,   108,   108,
     108,   108,   108,   108,   108,   109,   110,   111,   111,   112,
     112,   112,   112,   112,   112,   113,   113,   114,   114,   115
};

/* YYR2[RULE-NUM] -- Number of symbols on the right-hand side of rule RULE-NUM.  */
static const yytype_int8 yyr2[] =
{
       0,     2,     3,     0,     3,     2,     0,     3,     3,     2,
       3,     0,     2,     3,     0,     0,     2,     2,     5,     3,
       1,     2,     0,     3,     0,     1,     6,     2,     2,     0,
       2,     1,     0,     4,     1,     2,     1,     2,     0,     3,
       3,     2,     3,     0,     1,     1,     1,     3,     1,     2,
       0,     1,     1,     1,     1,     1,     1,     1,     1,     1,
       4,     2,     5,     2,     1,     3,     2,     5,     5,     1,
       3,     8,     8,     4,     2,     0,     1,     2,     3,     1,
       0,     3,     1,     1,     3,     3,     0,     4,     1,     1,
       4,     1,     1,     2,     1,     1,     3,     3,     3,     3,
       3,     3,     1,     3,     3,     1,     1,     3,     3,     3,
       1,     1,     2,     1,     1,     2,     1,     1,     3,     1,
       1,     1,     1,     1,     1,     1,     2,     2,     0,     2,
       2,     2,     2,     2,     3,     2,     0,     3,     0,     1
};


enum { YYENOMEM = -2 };

#define yyerrok         (yyerrstatus = 0)
#define yyclearin       (yychar = TOKEN_KS_EMPTY)

#define YYACCEPT        goto yyacceptlab
#define YYABORT         goto yyabortlab
#define YYERROR         goto yyerrorlab
#define YYNOMEM         goto yyexhaustedlab


#define YYRECOVERING()  (!!yyerrstatus)

#define YYBACKUP(Token, Value)                                    \
  do                                                              \
    if (yychar == TOKEN_KS_EMPTY)                                        \
      {                                                           \
        yychar = (Token);                                         \
        yylval = (Value);                                         \
        YYPOPSTACK (yylen);                                       \
        yystate = *yyssp;                                         \
        goto yybackup;                                            \
      }                                                           \
    else                                                          \
      {                                                           \
        yyerror (&yylloc, parser, YY_("syntax error: cannot back up")); \
        YYERROR;                                                  \
      }                                                           \
  while (0)

/* Backward compatibility with an undocumented macro.
   Use TOKEN_KS_error or TOKEN_KS_UNDEF. */
#define YYERRCODE TOKEN_KS_UNDEF

/* YYLLOC_DEFAULT -- Set CURRENT to span from RHS[1] to RHS[N].
   If N is 0, then set CURRENT to the empty location which ends
   the previous symbol: RHS[0] (always defined).  */

#ifndef YYLLOC_DEFAULT
# define YYLLOC_DEFAULT(Current, Rhs, N)                                \
    do                                                                  \
      if (N)                                                            \
        {                                                               \
          (Current).first_line   = YYRHSLOC (Rhs, 1).first_line;        \
          (Current).first_column = YYRHSLOC (Rhs, 1).first_column;      \
          (Current).last_line    = YYRHSLOC (Rhs, N).last_line;         \
          (Current).last_column  = YYRHSLOC (Rhs, N).last_column;       \
        }                                                               \
      else                                                              \
        {                                                               \
          (Current).first_line   = (Current).last_line   =              \
            YYRHSLOC (Rhs, 0).last_line;                                \
          (Current).first_column = (Current).last_column =              \
            YYRHSLOC (Rhs, 0).last_column;                              \
        }                                                               \
    while (0)
#endif

#define YYRHSLOC(Rhs, K) ((Rhs)[K])


/* Enable debugging if requested.  */
#if KS_DEBUG

# ifndef YYFPRINTF
#  include <stdio.h> /* INFRINGES ON USER NAME SPACE */
#  define YYFPRINTF fprintf
# endif

# define YYDPRINTF(Args)                        \
do {                                            \
  if (yydebug)                                  \
    YYFPRINTF Args;                             \
} while (0)


/* YYLOCATION_PRINT -- Print the location on the stream.
   This macro was not mandated originally: define only if we know
   we won't break user code: when these are the locations we know.  */

# ifndef YYLOCATION_PRINT

#  if defined YY_LOCATION_PRINT

   /* Temporary convenience wrapper in case some people defined the
      undocumented and private YY_LOCATION_PRINT macros.  */
#   define YYLOCATION_PRINT(File, Loc)  YY_LOCATION_PRINT(File, *(Loc))

#  elif defined KS_LTYPE_IS_TRIVIAL && KS_LTYPE_IS_TRIVIAL

/* Print *YYLOCP on YYO.  Private, do not rely on its existence. */

YY_ATTRIBUTE_UNUSED
static int
yy_location_print_ (FILE *yyo, YYLTYPE const * const yylocp)
{
  int res = 0;
  int end_col = 0 != yylocp->last_column ? yylocp->last_column - 1 : 0;
  if (0 <= yylocp->first_line)
    {
      res += YYFPRINTF (yyo, "%d", yylocp->first_line);
      if (0 <= yylocp->first_column)
        res += YYFPRINTF (yyo, ".%d", yylocp->first_column);
    }
  if (0 <= yylocp->last_line)
    {
      if (yylocp->first_line < yylocp->last_line)
        {
          res += YYFPRINTF (yyo, "-%d", yylocp->last_line);
          if (0 <= end_col)
            res += YYFPRINTF (yyo, ".%d", end_col);
        }
      else if (0 <= end_col && yylocp->first_column < end_col)
        res += YYFPRINTF (yyo, "-%d", end_col);
    }
  return res;
}

#   define YYLOCATION_PRINT  yy_location_print_

    /* Temporary convenience wrapper in case some people defined the
       undocumented and private YY_LOCATION_PRINT macros.  */
#   define YY_LOCATION_PRINT(File, Loc)  YYLOCATION_PRINT(File, &(Loc))

#  else

#   define YYLOCATION_PRINT(File, Loc) ((void) 0)
    /* Temporary convenience wrapper in case some people defined the
       undocumented and private YY_LOCATION_PRINT macros.  */
#   define YY_LOCATION_PRINT  YYLOCATION_PRINT

#  endif
# endif /* !defined YYLOCATION_PRINT */


# define YY_SYMBOL_PRINT(Title, Kind, Value, Location)                    \
do {                                                                      \
  if (yydebug)                                                            \
    {                                                                     \
      YYFPRINTF (stderr, "%s ", Title);                                   \
      yy_symbol_print (stderr,                                            \
                  Kind, Value, Location, parser); \
      YYFPRINTF (stderr, "\n");                                           \
    }                                                                     \
} while (0)


/*-----------------------------------.
| Print this symbol's value on YYO.  |
`-----------------------------------*/

static void
yy_symbol_value_print (FILE *yyo,
                       yysymbol_kind_t yykind, YYSTYPE const * const yyvaluep, YYLTYPE const * const yylocationp, kst::script::Parser& parser)
{
  FILE *yyoutput = yyo;
  YY_USE (yyoutput);
  YY_USE (yylocationp);
  YY_USE (parser);
  if (!yyvaluep)
    return;
  YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN
  YY_USE (yykind);
  YY_IGNORE_MAYBE_UNINITIALIZED_END
}


/*---------------------------.
| Print this symbol on YYO.  |
`---------------------------*/

static void
yy_symbol_print (FILE *yyo,
                 yysymbol_kind_t yykind, YYSTYPE const * const yyvaluep, YYLTYPE const * const yylocationp, kst::script::Parser& parser)
{
  YYFPRINTF (yyo, "%s %s (",
             yykind < YYNTOKENS ? "token" : "nterm", yysymbol_name (yykind));

  YYLOCATION_PRINT (yyo, yylocationp);
  YYFPRINTF (yyo, ": ");
  yy_symbol_value_print (yyo, yykind, yyvaluep, yylocationp, parser);
  YYFPRINTF (yyo, ")");
}

/*------------------------------------------------------------------.
| yy_stack_print -- Print the state stack from its BOTTOM up to its |
| TOP (included).                                                   |
`------------------------------------------------------------------*/

static void
yy_stack_print (yy_state_t *yybottom, yy_state_t *yytop)
{
  YYFPRINTF (stderr, "Stack now");
  for (; yybottom <= yytop; yybottom++)
    {
      int yybot = *yybottom;
      YYFPRINTF (stderr, " %d", yybot);
    }
  YYFPRINTF (stderr, "\n");
}

# define YY_STACK_PRINT(Bottom, Top)                            \
do {                                                            \
  if (yydebug)                                                  \
    yy_stack_print ((Bottom), (Top));                           \
} while (0)


/*------------------------------------------------.
| Report that the YYRULE is going to be reduced.  |
`------------------------------------------------*/

static void
yy_reduce_print (yy_state_t *yyssp, YYSTYPE *yyvsp, YYLTYPE *yylsp,
                 int yyrule, kst::script::Parser& parser)
{
  int yylno = yyrline[yyrule];
  int yynrhs = yyr2[yyrule];
  int yyi;
  YYFPRINTF (stderr, "Reducing stack by rule %d (line %d):\n",
             yyrule - 1, yylno);
  /* The symbols being reduced.  */
  for (yyi = 0; yyi < yynrhs; yyi++)
    {
      YYFPRINTF (stderr, "   $%d = ", yyi + 1);
      yy_symbol_print (stderr,
                       YY_ACCESSING_SYMBOL (+yyssp[yyi + 1 - yynrhs]),
                       &yyvsp[(yyi + 1) - (yynrhs)],
                       &(yylsp[(yyi + 1) - (yynrhs)]), parser);
      YYFPRINTF (stderr, "\n");
    }
}

# define YY_REDUCE_PRINT(Rule)          \
do {                                    \
  if (yydebug)                          \
    yy_reduce_print (yyssp, yyvsp, yylsp, Rule, parser); \
} while (0)

/* Nonzero means print parse trace.  It is left uninitialized so that
   multiple parsers can coexist.  */
int yydebug;
#else /* !KS_DEBUG */
# define YYDPRINTF(Args) ((void) 0)
# define YY_SYMBOL_PRINT(Title, Kind, Value, Location)
# define YY_STACK_PRINT(Bottom, Top)
# define YY_REDUCE_PRINT(Rule)
#endif /* !KS_DEBUG */


/* YYINITDEPTH -- initial size of the parser's stacks.  */
#ifndef YYINITDEPTH
# define YYINITDEPTH 200
#endif

/* YYMAXDEPTH -- maximum size the stacks can grow to (effective only
   if the built-in stack extension method is used).

   Do not make this value too large; the results are undefined if
   YYSTACK_ALLOC_MAXIMUM < YYSTACK_BYTES (YYMAXDEPTH)
   evaluated with infinite-precision integer arithmetic.  */

#ifndef YYMAXDEPTH
# define YYMAXDEPTH 10000
#endif






/*-----------------------------------------------.
| Release the memory associated to this symbol.  |
`-----------------------------------------------*/

static void
yydestruct (const char *yymsg,
            yysymbol_kind_t yykind, YYSTYPE *yyvaluep, YYLTYPE *yylocationp, kst::script::Parser& parser)
{
  YY_USE (yyvaluep);
  YY_USE (yylocationp);
  YY_USE (parser);
  if (!yymsg)
    yymsg = "Deleting";
  YY_SYMBOL_PRINT (yymsg, yykind, yyvaluep, yylocationp);

  YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN
  YY_USE (yykind);
  YY_IGNORE_MAYBE_UNINITIALIZED_END
}






/*----------.
| yyparse.  |
`----------*/

int
yyparse (kst::script::Parser& parser)
{
/* Lookahead token kind.  */
int yychar;


/* The semantic value of the lookahead symbol.  */
/* Default value used for initialization, for pacifying older GCCs
   or non-GCC compilers.  */
YY_INITIAL_VALUE (static YYSTYPE yyval_default;)
YYSTYPE yylval YY_INITIAL_VALUE (= yyval_default);

/* Location data for the lookahead symbol.  */
static YYLTYPE yyloc_default
# if defined KS_LTYPE_IS_TRIVIAL && KS_LTYPE_IS_TRIVIAL
  = { 1, 1, 1, 1 }
# endif
;
YYLTYPE yylloc = yyloc_default;

    /* Number of syntax errors so far.  */
    int yynerrs = 0;

    yy_state_fast_t yystate = 0;
    /* Number of tokens to shift before error messages enabled.  */
    int yyerrstatus = 0;

    /* Refer to the stacks through separate pointers, to allow yyoverflow
       to reallocate them elsewhere.  */

    /* Their size.  */
    YYPTRDIFF_T yystacksize = YYINITDEPTH;

    /* The state stack: array, bottom, top.  */
    yy_state_t yyssa[YYINITDEPTH];
    yy_state_t *yyss = yyssa;
    yy_state_t *yyssp = yyss;

    /* The semantic value stack: array, bottom, top.  */
    YYSTYPE yyvsa[YYINITDEPTH];
    YYSTYPE *yyvs = yyvsa;
    YYSTYPE *yyvsp = yyvs;

    /* The location stack: array, bottom, top.  */
    YYLTYPE yylsa[YYINITDEPTH];
    YYLTYPE *yyls = yylsa;
    YYLTYPE *yylsp = yyls;

  int yyn;
  /* The return value of yyparse.  */
  int yyresult;
  /* Lookahead symbol kind.  */
  yysymbol_kind_t yytoken = YYSYMBOL_YYEMPTY;
  /* The variables used to return semantic value and location from the
     action routines.  */
  YYSTYPE yyval;
  YYLTYPE yyloc;

  /* The locations where the error started and ended.  */
  YYLTYPE yyerror_range[3];



#define YYPOPSTACK(N)   (yyvsp -= (N), yyssp -= (N), yylsp -= (N))

  /* The number of symbols on the RHS of the reduced rule.
     Keep to zero when no symbol should be popped.  */
  int yylen = 0;

  YYDPRINTF ((stderr, "Starting parse\n"));

  yychar = TOKEN_KS_EMPTY; /* Cause a token to be read.  */

  yylsp[0] = yylloc;
  goto yysetstate;


/*------------------------------------------------------------.
| yynewstate -- push a new state, which is found in yystate.  |
`------------------------------------------------------------*/
yynewstate:
  /* In all cases, when you get here, the value and location stacks
     have just been pushed.  So pushing a state here evens the stacks.  */
  yyssp++;


/*--------------------------------------------------------------------.
| yysetstate -- set current state (the top of the stack) to yystate.  |
`--------------------------------------------------------------------*/
yysetstate:
  YYDPRINTF ((stderr, "Entering state %d\n", yystate));
  YY_ASSERT (0 <= yystate && yystate < YYNSTATES);
  YY_IGNORE_USELESS_CAST_BEGIN
  *yyssp = YY_CAST (yy_state_t, yystate);
  YY_IGNORE_USELESS_CAST_END
  YY_STACK_PRINT (yyss, yyssp);

  if (yyss + yystacksize - 1 <= yyssp)
#if !defined yyoverflow && !defined YYSTACK_RELOCATE
    YYNOMEM;
#else
    {
      /* Get the current used size of the three stacks, in elements.  */
      YYPTRDIFF_T yysize = yyssp - yyss + 1;

# if defined yyoverflow
      {
        /* Give user a chance to reallocate the stack.  Use copies of
           these so that the &'s don't force the real ones into
           memory.  */
        yy_state_t *yyss1 = yyss;
        YYSTYPE *yyvs1 = yyvs;
        YYLTYPE *yyls1 = yyls;

        /* Each stack pointer address is followed by the size of the
           data in use in that stack, in bytes.  This used to be a
           conditional around just the two extra args, but that might
           be undefined if yyoverflow is a macro.  */
        yyoverflow (YY_("memory exhausted"),
                    &yyss1, yysize * YYSIZEOF (*yyssp),
                    &yyvs1, yysize * YYSIZEOF (*yyvsp),
                    &yyls1, yysize * YYSIZEOF (*yylsp),
                    &yystacksize);
        yyss = yyss1;
        yyvs = yyvs1;
        yyls = yyls1;
      }
# else /* defined YYSTACK_RELOCATE */
      /* Extend the stack our own way.  */
      if (YYMAXDEPTH <= yystacksize)
        YYNOMEM;
      yystacksize *= 2;
      if (YYMAXDEPTH < yystacksize)
        yystacksize = YYMAXDEPTH;

      {
        yy_state_t *yyss1 = yyss;
        union yyalloc *yyptr =
          YY_CAST (union yyalloc *,
                   YYSTACK_ALLOC (YY_CAST (YYSIZE_T, YYSTACK_BYTES (yystacksize))));
        if (! yyptr)
          YYNOMEM;
        YYSTACK_RELOCATE (yyss_alloc, yyss);
        YYSTACK_RELOCATE (yyvs_alloc, yyvs);
        YYSTACK_RELOCATE (yyls_alloc, yyls);
#  undef YYSTACK_RELOCATE
        if (yyss1 != yyssa)
          YYSTACK_FREE (yyss1);
      }
# endif

      yyssp = yyss + yysize - 1;
      yyvsp = yyvs + yysize - 1;
      yylsp = yyls + yysize - 1;

      YY_IGNORE_USELESS_CAST_BEGIN
      YYDPRINTF ((stderr, "Stack size increased to %ld\n",
                  YY_CAST (long, yystacksize)));
      YY_IGNORE_USELESS_CAST_END

      if (yyss + yystacksize - 1 <= yyssp)
        YYABORT;
    }
#endif /* !defined yyoverflow && !defined YYSTACK_RELOCATE */


  if (yystate == YYFINAL)
    YYACCEPT;

  goto yybackup;


/*-----------.
| yybackup.  |
`-----------*/
yybackup:
  /* Do appropriate processing given the current state.  Read a
     lookahead token if we need one and don't already have one.  */

  /* First try to decide what to do without reference to lookahead token.  */
  yyn = yypact[yystate];
  if (yypact_value_is_default (yyn))
    goto yydefault;

  /* Not known => get a lookahead token if don't already have one.  */

  /* YYCHAR is either empty, or end-of-input, or a valid lookahead.  */
  if (yychar == TOKEN_KS_EMPTY)
    {
      YYDPRINTF ((stderr, "Reading a token\n"));
      yychar = yylex (&yylval, &yylloc, parser);
    }

  if (yychar <= TOKEN_YYEOF)
    {
      yychar = TOKEN_YYEOF;
      yytoken = YYSYMBOL_YYEOF;
      YYDPRINTF ((stderr, "Now at end of input.\n"));
    }
  else if (yychar == TOKEN_KS_error)
    {
      /* The scanner already issued an error message, process directly
         to error recovery.  But do not keep the error token as
         lookahead, it is too special and may lead us to an endless
         loop in error recovery. */
      yychar = TOKEN_KS_UNDEF;
      yytoken = YYSYMBOL_YYerror;
      yyerror_range[1] = yylloc;
      goto yyerrlab1;
    }
  else
    {
      yytoken = YYTRANSLATE (yychar);
      YY_SYMBOL_PRINT ("Next token is", yytoken, &yylval, &yylloc);
    }

  /* If the proper action on seeing token YYTOKEN is to reduce or to
     detect an error, take that action.  */
  yyn += yytoken;
  if (yyn < 0 || YYLAST < yyn || yycheck[yyn] != yytoken)
    goto yydefault;
  yyn = yytable[yyn];
  if (yyn <= 0)
    {
      if (yytable_value_is_error (yyn))
        goto yyerrlab;
      yyn = -yyn;
      goto yyreduce;
    }

  /* Count tokens shifted since error; after three, turn off error
     status.  */
  if (yyerrstatus)
    yyerrstatus--;

  /* Shift the lookahead token.  */
  YY_SYMBOL_PRINT ("Shifting", yytoken, &yylval, &yylloc);
  yystate = yyn;
  YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN
  *++yyvsp = yylval;
  YY_IGNORE_MAYBE_UNINITIALIZED_END
  *++yylsp = yylloc;

  /* Discard the shifted token.  */
  yychar = TOKEN_KS_EMPTY;
  goto yynewstate;


/*-----------------------------------------------------------.
| yydefault -- do the default action for the current state.  |
`-----------------------------------------------------------*/
yydefault:
  yyn = yydefact[yystate];
  if (yyn == 0)
    goto yyerrlab;
  goto yyreduce;


/*-----------------------------.
| yyreduce -- do a reduction.  |
`-----------------------------*/
yyreduce:
  /* yyn is the number of a rule to reduce with.  */
  yylen = yyr2[yyn];

  /* If YYLEN is nonzero, implement the default value of the action:
     '$$ = $1'.

     Otherwise, the following line sets YYVAL to garbage.
     This behavior is undocumented and Bison
     users should not rely upon it.  Assigning to YYVAL
     unconditionally makes the parser a bit smaller, and it avoids a
     GCC warning that YYVAL may be used uninitialized.  */
  yyval = yyvsp[1-yylen];

  /* Default location. */
  YYLLOC_DEFAULT (yyloc, (yylsp - yylen), yylen);
  yyerror_range[1] = yyloc;
  YY_REDUCE_PRINT (yyn);
  switch (yyn)
    {
  case 3: /* error_mark: %empty  */
                   { parser.error_at((yylsp[0]).first_line, "Unexpected token"); yyclearin; }
    break;

  case 8: /* import_statement: IMPORT error ';'  */
                                   { parser.error_at((yylsp[-1]).first_line, "Import error, undefined error in ID list"); yyclearin; }
    break;

  case 12: /* import_name: ID dotted_tail  */
                            { parser.declare_import(text_of(yyvsp[-1]) + text_of(yyvsp[0]), (yylsp[-1]).first_line); }
    break;

  case 13: /* dotted_tail: '.' ID dotted_tail  */
                                { yyval = yyvsp[-1]; yyval.text = parser.dotted_tail(text_of(yyvsp[-1]), text_of(yyvsp[0])); }
    break;

  case 14: /* dotted_tail: %empty  */
                    { yyval = Parser::status(0); yyval.text = ""; }
    break;

  case 18: /* function_definition: function_name '(' parameter_list ')' body  */
                                                               { parser.end_function(yyvsp[0]); }
    break;

  case 20: /* function_name: ID  */
                  { parser.declare_function(text_of(yyvsp[0]), (yylsp[0]).first_line); }
    break;

  case 21: /* parameter_list: parameter parameter_list_rest  */
                                              { parser.open_parameters(); }
    break;

  case 22: /* parameter_list: %empty  */
                       { parser.open_parameters(); }
    break;

  case 23: /* parameter_list_rest: ',' parameter parameter_list_rest  */
                                                       { yyval = yyvsp[0]; yyval.a = yyvsp[0].a + 1; }
    break;

  case 24: /* parameter_list_rest: %empty  */
                            { yyval = Parser::status(0); }
    break;

  case 25: /* parameter: ID  */
              { parser.declare_parameter(text_of(yyvsp[0]), (yylsp[0]).first_line); }
    break;

  case 27: /* class_definition: CLASS error  */
                              { parser.error_at((yylsp[0]).first_line, "Undefined error while definine class"); yyclearin; }
    break;

  case 28: /* class_head: CLASS ID  */
                     { parser.declare_class(text_of(yyvsp[0]), (yylsp[-1]).first_line); }
    break;

  case 29: /* class_end: %empty  */
                  { parser.end_class(); }
    break;

  case 31: /* method_list: error  */
                   { parser.error_at((yylsp[0]).first_line, "Undefined error while definine class body"); }
    break;

  case 33: /* block: block_open object_declarations statements '}'  */
                                                     { parser.close_block(); yyval = yyvsp[-1]; }
    break;

  case 35: /* body: error '{'  */
                { parser.error_at((yylsp[-1]).first_line, "Expected \"{\""); yyval = Parser::status(0); }
    break;

  case 36: /* block_open: '{'  */
                { parser.open_block(); }
    break;

  case 37: /* object_declarations: object_declaration object_declarations  */
                                                            { yyval = yyvsp[-1]; yyval.a = yyvsp[-1].a + yyvsp[0].a; }
    break;

  case 38: /* object_declarations: %empty  */
                            { yyval = Parser::status(0); }
    break;

  case 39: /* object_declaration: OBJECT object_list ';'  */
                                           { yyval = yyvsp[-1]; }
    break;

  case 40: /* object_declaration: OBJECT error ';'  */
                                     { parser.error_at((yylsp[-1]).first_line, "Error declaring objects"); yyclearin; yyval = Parser::status(0); }
    break;

  case 41: /* object_list: object_item object_list_rest  */
                                          { yyval = yyvsp[0]; yyval.a = yyvsp[0].a + 1; }
    break;

  case 42: /* object_list_rest: ',' object_item object_list_rest  */
                                                   { yyval = yyvsp[0]; yyval.a = yyvsp[0].a + 1; }
    break;

  case 43: /* object_list_rest: %empty  */
                         { yyval = Parser::status(0); }
    break;

  case 44: /* object_item: object_name  */
                         { yyval.a = 1; }
    break;

  case 45: /* object_item: initialised_object  */
                                { yyval.a = 1; }
    break;

  case 46: /* object_name: ID  */
                { parser.declare_object(text_of(yyvsp[0]), (yylsp[0]).first_line); }
    break;

  case 47: /* initialised_object: initialised_name ASSIGN expression  */
                                                       { parser.end_initialised_object((yylsp[-2]).first_line); }
    break;

  case 48: /* initialised_name: ID  */
                     { parser.set_current_line((yylsp[0]).first_line); parser.declare_object(text_of(yyvsp[0]), (yylsp[0]).first_line); parser.reference(text_of(yyvsp[0])); }
    break;

  case 49: /* statements: statement statements  */
                                 { yyval = parser.combine_status(yyvsp[-1], yyvsp[0]); }
    break;

  case 50: /* statements: %empty  */
                   { yyval = Parser::status(0); }
    break;

  case 57: /* statement: object_declaration  */
                              { yyval = Parser::status(0); }
    break;

  case 58: /* statement: ';'  */
               { yyval = Parser::status(0); }
    break;

  case 59: /* statement: error  */
                 { parser.invalid_statement((yylsp[0]).first_line, text_of(yyvsp[0])); yyclearin; yyval = Parser::status(0); }
    break;

  case 60: /* assignment_or_call: target ASSIGN expression ';'  */
                                                 { parser.command(Command::assign, 0); yyval = Parser::status(0); }
    break;

  case 61: /* assignment_or_call: target ';'  */
                               { parser.command(Command::pop, 0); yyval = Parser::status(0); }
    break;

  case 62: /* while_statement: while_keyword mark test mark body  */
                                                   { parser.end_while(yyvsp[-3].a, yyvsp[-2], yyvsp[-1].a); yyval = yyvsp[0]; }
    break;

  case 63: /* while_statement: WHILE error  */
                             { parser.error_at((yylsp[0]).first_line, "while: Expected \"( <test expression> )\""); yyclearin; yyval = Parser::status(0); }
    break;

  case 64: /* while_keyword: WHILE  */
                     { parser.set_current_line((yylsp[0]).first_line); }
    break;

  case 65: /* for_statement: FOR for_head body  */
                                 { parser.end_for(yyvsp[-1]); yyval = yyvsp[0]; }
    break;

  case 66: /* for_statement: FOR error  */
                         { parser.error_at((yylsp[0]).first_line, "for: Expected (<id> in <expr>)"); yyclearin; yyval = Parser::status(0); }
    break;

  case 67: /* for_head: '(' for_variable IN expression ')'  */
                                             { yyval = parser.for_head(text_of(yyvsp[-3])); }
    break;

  case 68: /* for_head: '(' for_key_value IN expression ')'  */
                                              { yyval = parser.for_key_value_head(text_of(yyvsp[-3]), yyvsp[-3].second_text); }
    break;

  case 69: /* for_variable: ID  */
                 { parser.begin_for(text_of(yyvsp[0]), (yylsp[0]).first_line); yyval = yyvsp[0]; }
    break;

  case 70: /* for_key_value: ID ',' ID  */
                         { parser.begin_for_key_value(text_of(yyvsp[-2]), text_of(yyvsp[0]), (yylsp[-2]).first_line); yyval = yyvsp[-2]; yyval.second_text = yyvsp[0].text; }
    break;

  case 71: /* if_statement: if_keyword test mark body else_jump ELSE mark body  */
                                                                 { parser.end_if_else(yyvsp[-6], yyvsp[-5].a, yyvsp[-3], yyvsp[-1].a); yyval = parser.combine_status(yyvsp[-4], yyvsp[0]); }
    break;

  case 72: /* if_statement: if_keyword test mark body else_jump ELSE mark if_statement  */
                                                                         { parser.end_if_else(yyvsp[-6], yyvsp[-5].a, yyvsp[-3], yyvsp[-1].a); yyval = parser.combine_status(yyvsp[-4], yyvsp[0]); }
    break;

  case 73: /* if_statement: if_keyword test mark body  */
                                        { parser.end_if(yyvsp[-2], yyvsp[-1].a); yyval = yyvsp[0]; }
    break;

  case 74: /* if_statement: IF error  */
                       { parser.error_at((yylsp[0]).first_line, "if: error in statement"); yyclearin; yyval = Parser::status(0); }
    break;

  case 75: /* else_jump: %empty  */
                  { yyval = parser.else_jump(); }
    break;

  case 76: /* if_keyword: IF  */
               { parser.set_current_line((yylsp[0]).first_line); }
    break;

  case 77: /* return_statement: return_keyword ';'  */
                                     { parser.command(Command::push_void, type::void_value); yyval = parser.return_statement(type::void_value); }
    break;

  case 78: /* return_statement: return_keyword expression ';'  */
                                                { yyval = parser.return_statement(yyvsp[-1].type); }
    break;

  case 79: /* return_keyword: RETURN  */
                       { parser.set_current_line((yylsp[0]).first_line); }
    break;

  case 80: /* target_base: %empty  */
                    { parser.set_current_line((yylsp[0]).first_line); yyval = parser.value(text_of(yyvsp[0])); }
    break;

  case 82: /* target: ID  */
           { parser.set_current_line((yylsp[0]).first_line); parser.reference(text_of(yyvsp[0])); }
    break;

  case 83: /* expression: or_expression  */
                          { yyval = parser.materialise(yyvsp[0]); }
    break;

  case 84: /* test: '(' or_expression ')'  */
                            { yyval = parser.make_condition(yyvsp[-1]); }
    break;

  case 85: /* test: '(' error ')'  */
                    { parser.error_at((yylsp[-2]).first_line, "Not a valid test expression"); yyclearin; yyval = parser.test_failed(); }
    break;

  case 86: /* mark: %empty  */
             { yyval = Parser::status(0); yyval.a = parser.instruction_count(); }
    break;

  case 87: /* or_expression: or_left OR mark and_left  */
                                        { yyval = parser.or_condition(yyvsp[-3], yyvsp[-1].a, yyvsp[0]); }
    break;

  case 89: /* or_left: or_expression  */
                       { yyval = parser.make_condition(yyvsp[0]); }
    break;

  case 90: /* and_expression: and_left AND mark and_right  */
                                            { yyval = parser.and_condition(yyvsp[-3], yyvsp[-1].a, yyvsp[0]); }
    break;

  case 92: /* and_left: and_expression  */
                         { yyval = parser.make_condition(yyvsp[0]); }
    break;

  case 93: /* not_expression: NOT not_expression  */
                                   { yyval = parser.not_condition(yyvsp[0]); }
    break;

  case 95: /* and_right: not_expression  */
                          { yyval = parser.make_condition(yyvsp[0]); }
    break;

  case 96: /* comparison: additive LT additive  */
                                 { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::lt); }
    break;

  case 97: /* comparison: additive LE additive  */
                                 { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::le); }
    break;

  case 98: /* comparison: additive EQ additive  */
                                 { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::eq); }
    break;

  case 99: /* comparison: additive NE additive  */
                                 { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::ne); }
    break;

  case 100: /* comparison: additive GT additive  */
                                 { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::gt); }
    break;

  case 101: /* comparison: additive GE additive  */
                                 { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::ge); }
    break;

  case 103: /* additive: additive_left '+' multiplicative_left  */
                                                { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::add); }
    break;

  case 104: /* additive: additive_left '-' multiplicative_left  */
                                                { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::sub); }
    break;

  case 105: /* additive: multiplicative  */
                         { yyval = kst::script::is_comparison_token(yychar) ? parser.materialise(yyvsp[0]) : yyvsp[0]; }
    break;

  case 106: /* additive_left: additive  */
                        { yyval = parser.materialise(yyvsp[0]); }
    break;

  case 107: /* multiplicative: multiplicative_left '*' unary_operand  */
                                                      { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::mul); }
    break;

  case 108: /* multiplicative: multiplicative_left '/' unary_operand  */
                                                      { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::div); }
    break;

  case 109: /* multiplicative: multiplicative_left '%' unary_operand  */
                                                      { yyval = parser.binary(yyvsp[-2], yyvsp[0], BinaryOperator::mod); }
    break;

  case 111: /* multiplicative_left: multiplicative  */
                                    { yyval = parser.materialise(yyvsp[0]); }
    break;

  case 112: /* unary: '-' unary_operand  */
                         { yyval = parser.negate(yyvsp[0]); }
    break;

  case 114: /* unary_operand: unary  */
                     { yyval = parser.materialise(yyvsp[0]); }
    break;

  case 115: /* postfix: postfix_base rvalue_suffixes  */
                                      { yyval = Parser::status(type::any); }
    break;

  case 117: /* postfix_base: primary  */
                      { yyval = parser.materialise(yyvsp[0]); }
    break;

  case 118: /* primary: '(' or_expression ')'  */
                               { yyval = yyvsp[-1]; }
    break;

  case 119: /* primary: NUMBER_LITERAL  */
                        { parser.set_current_line((yylsp[0]).first_line); yyval = parser.number(yyvsp[0].number); }
    break;

  case 120: /* primary: STRING_LITERAL  */
                        { parser.set_current_line((yylsp[0]).first_line); yyval = parser.string(text_of(yyvsp[0])); }
    break;

  case 121: /* primary: BOOLEAN_LITERAL  */
                         { parser.set_current_line((yylsp[0]).first_line); yyval = parser.boolean(yyvsp[0].boolean); }
    break;

  case 122: /* primary: VOID  */
              { parser.set_current_line((yylsp[0]).first_line); yyval = parser.command(Command::push_void, type::void_value); }
    break;

  case 123: /* primary: ID  */
            { parser.set_current_line((yylsp[0]).first_line); yyval = parser.value(text_of(yyvsp[0])); }
    break;

  case 124: /* primary: THIS  */
              { yyval = parser.push_this((yylsp[0]).first_line); }
    break;

  case 125: /* rvalue_suffixes: suffixes  */
                          { yyval = parser.command(Command::deref, yyvsp[0].type); }
    break;

  case 126: /* suffixes: suffix_prefix suffix  */
                               { yyval = yyvsp[0]; }
    break;

  case 127: /* suffix_prefix: suffix_prefix suffix  */
                                    { yyval = yyvsp[0]; }
    break;

  case 128: /* suffix_prefix: %empty  */
                      { yyval = Parser::status(0); }
    break;

  case 129: /* suffix: '.' ID  */
               { parser.set_current_line((yylsp[0]).first_line); yyval = parser.member(text_of(yyvsp[0])); }
    break;

  case 130: /* suffix: '.' NUMBER  */
                   { parser.set_current_line((yylsp[0]).first_line); yyval = parser.command(Command::cnv_number, type::number); }
    break;

  case 131: /* suffix: '.' STRING  */
                   { parser.set_current_line((yylsp[0]).first_line); yyval = parser.command(Command::cnv_string, type::string); }
    break;

  case 132: /* suffix: '.' BOOLEAN  */
                    { parser.set_current_line((yylsp[0]).first_line); yyval = parser.command(Command::cnv_boolean, type::boolean); }
    break;

  case 133: /* suffix: '.' error  */
                  { parser.error_at((yylsp[0]).first_line, "Expected ID as member reference"); yyclearin; yyval = Parser::status(0); }
    break;

  case 134: /* suffix: '(' arguments ')'  */
                          { yyval = parser.call(yyvsp[-1].a); }
    break;

  case 135: /* arguments: argument arguments_rest  */
                                   { yyval = yyvsp[0]; yyval.a = yyvsp[0].a + 1; }
    break;

  case 136: /* arguments: %empty  */
                  { yyval = Parser::status(0); }
    break;

  case 137: /* arguments_rest: ',' argument arguments_rest  */
                                            { yyval = yyvsp[0]; yyval.a = yyvsp[0].a + 1; }
    break;

  case 138: /* arguments_rest: %empty  */
                       { yyval = Parser::status(0); }
    break;

  case 139: /* argument: expression  */
                     { yyval = parser.command(Command::param, yyvsp[0].type); }
    break;



      default: break;
    }
  /* User semantic actions sometimes alter yychar, and that requires
     that yytoken be updated with the new translation.  We take the
     approach of translating immediately before every use of yytoken.
     One alternative is translating here after every semantic action,
     but that translation would be missed if the semantic action invokes
     YYABORT, YYACCEPT, or YYERROR immediately after altering yychar or
     if it invokes YYBACKUP.  In the case of YYABORT or YYACCEPT, an
     incorrect destructor might then be invoked immediately.  In the
     case of YYERROR or YYBACKUP, subsequent parser actions might lead
     to an incorrect destructor call or verbose syntax error message
     before the lookahead is translated.  */
  YY_SYMBOL_PRINT ("-> $$ =", YY_CAST (yysymbol_kind_t, yyr1[yyn]), &yyval, &yyloc);

  YYPOPSTACK (yylen);
  yylen = 0;

  *++yyvsp = yyval;
  *++yylsp = yyloc;

  /* Now 'shift' the result of the reduction.  Determine what state
     that goes to, based on the state we popped back to and the rule
     number reduced by.  */
  {
    const int yylhs = yyr1[yyn] - YYNTOKENS;
    const int yyi = yypgoto[yylhs] + *yyssp;
    yystate = (0 <= yyi && yyi <= YYLAST && yycheck[yyi] == *yyssp
               ? yytable[yyi]
               : yydefgoto[yylhs]);
  }

  goto yynewstate;


/*--------------------------------------.
| yyerrlab -- here on detecting error.  |
`--------------------------------------*/
yyerrlab:
  /* Make sure we have latest lookahead translation.  See comments at
     user semantic actions for why this is necessary.  */
  yytoken = yychar == TOKEN_KS_EMPTY ? YYSYMBOL_YYEMPTY : YYTRANSLATE (yychar);
  /* If not already recovering from an error, report this error.  */
  if (!yyerrstatus)
    {
      ++yynerrs;
      yyerror (&yylloc, parser, YY_("syntax error"));
    }

  yyerror_range[1] = yylloc;
  if (yyerrstatus == 3)
    {
      /* If just tried and failed to reuse lookahead token after an
         error, discard it.  */

      if (yychar <= TOKEN_YYEOF)
        {
          /* Return failure if at end of input.  */
          if (yychar == TOKEN_YYEOF)
            YYABORT;
        }
      else
        {
          yydestruct ("Error: discarding",
                      yytoken, &yylval, &yylloc, parser);
          yychar = TOKEN_KS_EMPTY;
        }
    }

  /* Else will try to reuse lookahead token after shifting the error
     token.  */
  goto yyerrlab1;


/*---------------------------------------------------.
| yyerrorlab -- error raised explicitly by YYERROR.  |
`---------------------------------------------------*/
yyerrorlab:
  /* Pacify compilers when the user code never invokes YYERROR and the
     label yyerrorlab therefore never appears in user code.  */
  if (0)
    YYERROR;
  ++yynerrs;

  /* Do not reclaim the symbols of the rule whose action triggered
     this YYERROR.  */
  YYPOPSTACK (yylen);
  yylen = 0;
  YY_STACK_PRINT (yyss, yyssp);
  yystate = *yyssp;
  goto yyerrlab1;


/*-------------------------------------------------------------.
| yyerrlab1 -- common code for both syntax error and YYERROR.  |
`-------------------------------------------------------------*/
yyerrlab1:
  yyerrstatus = 3;      /* Each real token shifted decrements this.  */

  /* Pop stack until we find a state that shifts the error token.  */
  for (;;)
    {
      yyn = yypact[yystate];
      if (!yypact_value_is_default (yyn))
        {
          yyn += YYSYMBOL_YYerror;
          if (0 <= yyn && yyn <= YYLAST && yycheck[yyn] == YYSYMBOL_YYerror)
            {
              yyn = yytable[yyn];
              if (0 < yyn)
                break;
            }
        }

      /* Pop the current state because it cannot handle the error token.  */
      if (yyssp == yyss)
        YYABORT;

      yyerror_range[1] = *yylsp;
      yydestruct ("Error: popping",
                  YY_ACCESSING_SYMBOL (yystate), yyvsp, yylsp, parser);
      YYPOPSTACK (1);
      yystate = *yyssp;
      YY_STACK_PRINT (yyss, yyssp);
    }

  YY_IGNORE_MAYBE_UNINITIALIZED_BEGIN
  *++yyvsp = yylval;
  YY_IGNORE_MAYBE_UNINITIALIZED_END

  yyerror_range[2] = yylloc;
  ++yylsp;
  YYLLOC_DEFAULT (*yylsp, yyerror_range, 2);

  /* Shift the error token.  */
  YY_SYMBOL_PRINT ("Shifting", YY_ACCESSING_SYMBOL (yyn), yyvsp, yylsp);

  yystate = yyn;
  goto yynewstate;


/*-------------------------------------.
| yyacceptlab -- YYACCEPT comes here.  |
`-------------------------------------*/
yyacceptlab:
  yyresult = 0;
  goto yyreturnlab;


/*-----------------------------------.
| yyabortlab -- YYABORT comes here.  |
`-----------------------------------*/
yyabortlab:
  yyresult = 1;
  goto yyreturnlab;


/*-----------------------------------------------------------.
| yyexhaustedlab -- YYNOMEM (memory exhaustion) comes here.  |
`-----------------------------------------------------------*/
yyexhaustedlab:
  yyerror (&yylloc, parser, YY_("memory exhausted"));
  yyresult = 2;
  goto yyreturnlab;


/*----------------------------------------------------------.
| yyreturnlab -- parsing is finished, clean up and return.  |
`----------------------------------------------------------*/
yyreturnlab:
  if (yychar != TOKEN_KS_EMPTY)
    {
      /* Make sure we have latest lookahead translation.  See comments at
         user semantic actions for why this is necessary.  */
      yytoken = YYTRANSLATE (yychar);
      yydestruct ("Cleanup: discarding lookahead",
                  yytoken, &yylval, &yylloc, parser);
    }
  /* Do not reclaim the symbols of the rule whose action triggered
     this YYABORT or YYACCEPT.  */
  YYPOPSTACK (yylen);
  YY_STACK_PRINT (yyss, yyssp);
  while (yyssp != yyss)
    {
      yydestruct ("Cleanup: popping",
                  YY_ACCESSING_SYMBOL (+*yyssp), yyvsp, yylsp, parser);
      YYPOPSTACK (1);
    }
#ifndef yyoverflow
  if (yyss != yyssa)
    YYSTACK_FREE (yyss);
#endif

  return yyresult;
}



static_assert(YYNSTATES == 221, "the grammar's LALR(1) automaton has 221 states");

namespace kst::script {

int32_t parse_script(Parser& parser) { return ks_parse(parser); }

void observe_reductions(ReductionObserver observer) {
    reduction_observer = observer;
    ks_debug = observer != nullptr ? 1 : 0;
}

std::vector<GrammarRule> grammar_rules() {
    std::vector<GrammarRule> rules;
    // The tables number the rules from 1 with the start rule first.
    for (int rule = 2; rule <= YYNRULES; ++rule) rules.push_back({yytname[yyr1[rule]], yyr2[rule]});
    return rules;
}

}  // namespace kst::script
