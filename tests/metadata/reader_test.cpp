// The metadata XML reader: texts, types, handlers and the object record of
// every category.

#include "metadata/reader.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/metadata/xml_fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {
namespace {

using namespace korvalis::metadata;

// Checks how metadata XML is turned into the texts and records that the rest of the program
// stores. The first tests parse short snippets in memory and call the helpers for synonyms, type
// names, type descriptions, handlers and subscription sources directly. The later ones write a
// whole object file into a temporary category folder and read it through parse_object, which
// brings in the size limit, the properties of each category, child objects, encodings and external
// entities. Across them runs one distinction: a file with no object in it yields an empty result,
// while one that cannot be read or parsed throws UserError.
constexpr std::string_view NS =
    " xmlns:v8=\"http://v8.1c.ru/8.1/data/core\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";

// The root element of a snippet such as "<Synonym>...</Synonym>", with the
// usual prefixes declared on it.
struct Snippet {
  // The nodes belong to this document, so a pointer from root() is valid only while the Snippet
  // lives. A temporary Snippet inside an assertion is enough, as it lasts until the end of the
  // full expression.
  XmlDoc doc;
  explicit Snippet(std::string_view xml) : doc(parse_xml(with_ns(xml), "snippet")) {}
  const xmlNode* root() const { return doc.root(); }
  static std::string with_ns(std::string_view xml) {
    std::string s(xml);
    // Finds the end of the root's tag name, starting after "<". In "<Synonym/>" that is the slash
    // and in "<Type><v8:Type>" the first ">", so the declarations land inside the root tag in both
    // forms. The snippet must therefore begin with its root element, with no XML declaration or
    // blank before it. NS starts with a blank, which separates it from the tag name.
    const size_t end = s.find_first_of(" />", 1);
    s.insert(end, NS);
    return s;
  }
};

std::string item(std::string_view lang, std::string_view content) {
  return "<v8:item><v8:lang>" + std::string(lang) + "</v8:lang><v8:content>" + std::string(content) +
         "</v8:content></v8:item>";
}

// The order of choice is the Russian text, then the text of the first language listed, then the
// element's own text. Items are gathered by language before choosing: en "A", de "B", en "C"
// leaves en first with the value "C". The result is trimmed.
TEST(Reader, MultilingualText) {
  struct Case {
    std::string xml, expected;
  } cases[] = {
      {"<Synonym>" + item("en", "Partners") + item("ru", "Контрагенты") + "</Synonym>", "Контрагенты"},
      {"<Synonym>" + item("en", "Partners") + "</Synonym>", "Partners"},
      // An empty "ru" first: the first language is empty, so the element's own text.
      {"<Synonym>" + item("ru", "") + item("en", "Partners") + "</Synonym>", ""},
      {"<Synonym> своё " + item("ru", "") + item("en", "Partners") + "</Synonym>", "своё"},
      // The last item of a language wins, the language keeps its first place.
      {"<Synonym>" + item("en", "A") + item("de", "B") + item("en", "C") + "</Synonym>", "C"},
      {"<Synonym>" + item("ru", "Старое") + item("ru", "  Новое ") + "</Synonym>", "Новое"},
      {"<Synonym/>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ml_text(Snippet(c.xml).root()), c.expected) << c.xml;
  // A null node gives an empty text, so a caller can pass on the result of a failed lookup
  // unchecked.
  EXPECT_EQ(ml_text(nullptr), "");
}

// The namespace prefix is dropped, the class before the first dot is translated, and everything
// after that dot is kept, so "Заказ.Лишнее" survives whole. The class must match completely:
// "CatalogReference" is not read as "CatalogRef" with a tail. A name that cannot be translated, or
// one with nothing after the dot, comes back as written but without its prefix. A blank name gives
// an empty string.
TEST(Reader, TypeNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"cfg:CatalogRef.Контрагенты", "СправочникСсылка.Контрагенты"},
      {"cfg:CatalogObject.Контрагенты", "СправочникОбъект.Контрагенты"},
      {"AccumulationRegister.Товары", "РегистрНакопления.Товары"},
      {"cfg:DefinedType.Сумма", "ОпределяемыйТип.Сумма"},
      {"cfg:EnumRef", "ПеречислениеСсылка"},
      {"cfg:InformationRegisterRecordManager.Цены", "РегистрСведенийМенеджерЗаписи.Цены"},
      {"cfg:ConstantValueManager.Валюта", "КонстантаМенеджерЗначения.Валюта"},
      {"cfg:ChartOfCharacteristicTypesRef.Виды", "ПланВидовХарактеристикСсылка.Виды"},
      {"cfg:ChartOfAccountsRef.Хозрасчетный", "ПланСчетовСсылка.Хозрасчетный"},
      {"  cfg:DocumentObject.Заказ.Лишнее ", "ДокументОбъект.Заказ.Лишнее"},
      {"xs:string", "Строка"},
      {"xs:dateTime", "Дата"},
      {"v8:ValueStorage", "ХранилищеЗначения"},
      {"cfg:DocumentJournalRef.Журнал", "DocumentJournalRef.Журнал"},
      {"v8:FixedArray", "FixedArray"},
      {"cfg:CatalogRef.", "CatalogRef."},
      {"CatalogReference.X", "CatalogReference.X"},
      {"Неизвестный", "Неизвестный"},
      {"   ", ""},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(type_ru(in), expected) << in;
}

// Each qualifier is attached to its own type, wherever it stands in the element. A string length
// of 0 and an absent length both mean unlimited. For a number, the digits decide: 5 with an empty
// fraction gives (5,0), but empty digits drop the brackets altogether. A date gets a suffix only
// when its fractions say Date, as DateTime is the plain case.
TEST(Reader, TypeDescriptions) {
  const std::pair<std::string, std::string> cases[] = {
      {"<Type><v8:Type>xs:string</v8:Type><v8:Type>xs:decimal</v8:Type><v8:Type>cfg:CatalogRef.Номенклатура"
       "</v8:Type><v8:StringQualifiers><v8:Length>0</v8:Length></v8:StringQualifiers><v8:NumberQualifiers>"
       "<v8:Digits>10</v8:Digits><v8:FractionDigits>2</v8:FractionDigits></v8:NumberQualifiers></Type>",
       "Строка(неогр.), Число(10,2), СправочникСсылка.Номенклатура"},
      {"<Type><v8:Type>xs:string</v8:Type></Type>", "Строка(неогр.)"},
      {"<Type><v8:Type>xs:string</v8:Type><v8:StringQualifiers><v8:Length>12</v8:Length>"
       "</v8:StringQualifiers></Type>",
       "Строка(12)"},
      {"<Type><v8:Type>xs:decimal</v8:Type><v8:NumberQualifiers><v8:Digits>5</v8:Digits>"
       "<v8:FractionDigits/></v8:NumberQualifiers></Type>",
       "Число(5,0)"},
      {"<Type><v8:Type>xs:decimal</v8:Type><v8:NumberQualifiers><v8:Digits/></v8:NumberQualifiers></Type>",
       "Число"},
      {"<Type><v8:Type>xs:dateTime</v8:Type><v8:DateQualifiers><v8:DateFractions>Date</v8:DateFractions>"
       "</v8:DateQualifiers></Type>",
       "Дата(дата)"},
      {"<Type><v8:Type>xs:dateTime</v8:Type><v8:DateQualifiers><v8:DateFractions>DateTime"
       "</v8:DateFractions></v8:DateQualifiers></Type>",
       "Дата"},
      {"<Type><v8:Type>xs:dateTime</v8:Type></Type>", "Дата"},
      // Type children first, TypeSet after them, empty names dropped.
      {"<Type><v8:TypeSet>cfg:DefinedType.Сумма</v8:TypeSet><v8:Type> </v8:Type><v8:Type>xs:boolean"
       "</v8:Type></Type>",
       "Булево, ОпределяемыйТип.Сумма"},
      {"<Type/>", ""},
  };
  for (const auto& [xml, expected] : cases) EXPECT_EQ(type_desc(Snippet(xml).root()), expected) << xml;
  EXPECT_EQ(type_desc(nullptr), "");
}

TEST(Reader, HandlersAndSources) {
  // Only a leading "CommonModule" is translated. In "Module.CommonModule.X" it is the second part
  // and stays as it is.
  const std::pair<std::string, std::string> handlers[] = {
      {"CommonModule.ОбщегоНазначения.ПередЗаписью", "ОбщийМодуль.ОбщегоНазначения.ПередЗаписью"},
      {"ОбщегоНазначения.ПередЗаписью", "ОбщегоНазначения.ПередЗаписью"},
      {"Module.CommonModule.X", "Module.CommonModule.X"},
      {"", ""},
  };
  for (const auto& [in, expected] : handlers) EXPECT_EQ(handler_ru(in), expected) << in;

  // The type set stands first in the XML but comes last in the result, because Type children are
  // taken before TypeSet ones. A class without an object name becomes "*", meaning all objects of
  // that folder, and v8:Unknown gives no entry since it belongs to no folder.
  const Snippet source(
      "<Source><v8:TypeSet>cfg:DocumentObject</v8:TypeSet><v8:Type>cfg:CatalogObject.Контрагенты</v8:Type>"
      "<v8:Type>v8:Unknown</v8:Type></Source>");
  const std::vector<SubSource> expected = {
      {"Catalogs", "Контрагенты", "СправочникОбъект.Контрагенты"},
      {"Documents", "*", "ДокументОбъект"},
  };
  EXPECT_EQ(source_refs(source.root()), expected);
  EXPECT_TRUE(source_refs(nullptr).empty());
}

// One object file read through parse_object.
std::optional<ObjectRecord> read(std::string_view category, const std::string& xml) {
  files::TempDir dir;
  // The folder is named after the category, as in a real export, and the file name is not the
  // object's name, so a record's name can only come from the XML.
  write(dir.path(), fs::path(std::string(category)) / "Объект.xml", xml);
  return parse_object(dir.path() / std::string(category) / "Объект.xml", category);
}

// An object file of `bytes` bytes: a catalog padded with comments of 1000
// bytes (libxml2 refuses a single comment above 10 MB) and blanks.
std::string object_of_size(size_t bytes) {
  const std::string head = "<MetaDataObject><Catalog><Properties><Name>Большой</Name></Properties></Catalog>";
  const std::string tail = "</MetaDataObject>";
  // Four characters open the comment and three close it, so 993 in between make exactly 1000
  // bytes.
  const std::string comment = "<!--" + std::string(993, 'x') + "-->";
  std::string xml = head;
  while (xml.size() + comment.size() + tail.size() <= bytes) xml += comment;
  // Fills the gap of fewer than 1000 bytes that the loop leaves. Sizes are in bytes, not
  // characters, so the Cyrillic name counts double in UTF-8. The argument must be at least as long
  // as head and tail together, otherwise the unsigned subtraction wraps around.
  xml += std::string(bytes - xml.size() - tail.size(), ' ');
  return xml + tail;
}

TEST(Reader, ObjectFilesAboveTheLimitAreRefusedUnread) {
  // The limit is inclusive: a file of exactly this size is still parsed, and one more byte is
  // refused.
  const auto record = read("Catalogs", object_of_size(MAX_OBJECT_FILE_BYTES));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Большой");
  try {
    read("Catalogs", object_of_size(MAX_OBJECT_FILE_BYTES + 1));
    ADD_FAILURE() << "a file above the limit was parsed";
  } catch (const UserError& e) {
    // One byte over the limit still shows as 8,0, since the size is given to one decimal, with a
    // decimal comma.
    EXPECT_EQ(std::string(e.what()), "файл слишком велик: 8,0 МБ, разбираются файлы до 8 МБ");
  }
  try {
    // Aims at a size that shows as 15,7: twice the 8 MB limit less three tenths of a megabyte. The
    // integer division makes the subtracted part 314571 bytes, which leaves 16462645, a hair above
    // 15.7 MB, so rounding and truncating both give the same digit.
    read("Catalogs", object_of_size(MAX_OBJECT_FILE_BYTES * 2 - 1024 * 1024 / 10 * 3));
    ADD_FAILURE() << "a file above the limit was parsed";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "файл слишком велик: 15,7 МБ, разбираются файлы до 8 МБ");
  }
}

TEST(Reader, CategoryProperties) {
  // Standard attributes depend on the other properties: a code length of 0 drops Код, Posting set
  // to Deny drops Проведен, and an independent nonperiodical register has none. Module flags come
  // in a fixed order, so Server, Privileged, Client in the XML become client, server, privileged.
  // An unknown register type passes through unchanged, and a register without a periodicity keeps
  // the key with an empty value. The constant's JSON needs the R"j( delimiter because its text
  // contains a bracket followed by a quote, which would end a plain raw string.
  struct Case {
    std::string category, tag, properties, props;  // props: the expected JSON
  } cases[] = {
      {"Catalogs", "Catalog",
       named("К") + "<CodeLength>0</CodeLength><DescriptionLength>25</DescriptionLength>"
                    "<Hierarchical>false</Hierarchical><Owners/>",
       R"({"Стандартные":["Наименование","ПометкаУдаления","Предопределенный"]})"},
      {"Catalogs", "Catalog",
       named("К") + "<CodeLength>9</CodeLength><Hierarchical>true</Hierarchical><Owners>"
                    "<xr:Item xsi:type=\"xr:MDObjectRef\">Catalog.Контрагенты</xr:Item></Owners>",
       R"({"Владельцы":["Справочник.Контрагенты"],"Стандартные":["Код","Родитель","Владелец","ПометкаУдаления","Предопределенный"]})"},
      {"Documents", "Document",
       named("Д") + "<Posting>Deny</Posting><RegisterRecords/>",
       R"({"Стандартные":["Номер","Дата","ПометкаУдаления"]})"},
      {"Documents", "Document",
       named("Д") + "<RegisterRecords><xr:Item>AccumulationRegister.Остатки</xr:Item>"
                    "<xr:Item>InformationRegister.История</xr:Item></RegisterRecords>",
       R"({"Движения":["РегистрНакопления.Остатки","РегистрСведений.История"],"Стандартные":["Номер","Дата","ПометкаУдаления","Проведен"]})"},
      {"InformationRegisters", "InformationRegister",
       named("Р") + "<InformationRegisterPeriodicity>Nonperiodical</InformationRegisterPeriodicity>"
                    "<WriteMode>Independent</WriteMode>",
       R"({"Периодичность":"Nonperiodical"})"},
      {"InformationRegisters", "InformationRegister",
       named("Р") + "<InformationRegisterPeriodicity>Month</InformationRegisterPeriodicity>"
                    "<WriteMode>RecorderSubordinate</WriteMode>",
       R"({"Периодичность":"Month","Стандартные":["Период","Регистратор"]})"},
      {"InformationRegisters", "InformationRegister", named("Р"), R"({"Периодичность":""})"},
      {"AccumulationRegisters", "AccumulationRegister", named("Н") + "<RegisterType>Turnovers</RegisterType>",
       R"({"ВидРегистра":"Обороты","Стандартные":["Период","Регистратор"]})"},
      {"AccumulationRegisters", "AccumulationRegister", named("Н") + "<RegisterType>Иное</RegisterType>",
       R"({"ВидРегистра":"Иное","Стандартные":["Период","Регистратор"]})"},
      {"AccountingRegisters", "AccountingRegister", named("Б"), R"({"Стандартные":["Период","Регистратор"]})"},
      {"CommonModules", "CommonModule",
       named("М") + "<Global>false</Global><Server>true</Server><Privileged>true</Privileged>"
                    "<ClientManagedApplication>true</ClientManagedApplication>"
                    "<ReturnValuesReuse>DuringSession</ReturnValuesReuse>",
       R"({"Флаги":["Клиент","Сервер","Привилегированный"],"ПовторноеИспользование":"на время сеанса"})"},
      {"CommonModules", "CommonModule", named("М") + "<ReturnValuesReuse>DontUse</ReturnValuesReuse>",
       R"({"Флаги":[]})"},
      {"Constants", "Constant", named("Ц") + "<Type>" + std::string(STRING_10) + "</Type>", R"j({"Тип":"Строка(10)"})j"},
      {"DefinedTypes", "DefinedType", named("Т") + "<Type/>", R"({})"},
      {"ScheduledJobs", "ScheduledJob",
       named("З") + "<MethodName>CommonModule.Обмен.Выполнить</MethodName><Use>false</Use>",
       R"({"Метод":"ОбщийМодуль.Обмен.Выполнить","Использование":"false"})"},
      {"Roles", "Role", named("Роль"), R"({})"},
  };
  for (const auto& c : cases) {
    const auto r = read(c.category, object_xml(c.tag, c.properties));
    ASSERT_TRUE(r) << c.properties;
    // Comparing the dump checks the order of the keys too: owners come before the standard names,
    // flags before the reuse mode.
    EXPECT_EQ(json::dump(r->props), c.props) << c.category << " " << c.properties;
    EXPECT_EQ(r->kind, kind_of(c.category));
    // None of these categories is an event subscription, so the subscription part has to stay
    // empty.
    EXPECT_FALSE(r->subs);
  }
  // A category without a Russian name is its own kind.
  EXPECT_EQ(kind_of("Roles"), "Roles");
  EXPECT_EQ(kind_of("ExchangePlans"), "ПланОбмена");
}

TEST(Reader, ObjectWithChildren) {
  // Mixes all the child forms. Form and Template carry their name as plain text, while Command and
  // the others keep it under Properties. The XML comment, the empty Template and the element of an
  // unknown tag must leave no trace in the result.
  const std::string children =
      child_xml("Attribute", "ИНН", STRING_10) + "<!-- a comment --><Form>ФормаЭлемента</Form>" +
      "<TabularSection uuid=\"t1\"><Properties>" + named("Товары", "Товары заказа") +
      "</Properties><ChildObjects>" + child_xml("Attribute", "Цена", "<v8:Type>xs:decimal</v8:Type>") +
      "</ChildObjects></TabularSection>" + "<TabularSection><Properties>" + named("Пустая") +
      "</Properties></TabularSection>" + child_xml("Dimension", "Склад", "<v8:Type>cfg:CatalogRef.Склады</v8:Type>") +
      "<Command uuid=\"k\"><Properties>" + named("Открыть") + "</Properties></Command>" +
      "<Template>Печать</Template><Template/>" + child_xml("EnumValue", "Новый") +
      "<Unknown><Properties>" + named("Пропуск") + "</Properties></Unknown>";
  const auto r = read("Documents", object_xml("Document",
                                             named("Заказ", "Заказ покупателя") + "<Comment> примечание </Comment>",
                                             children));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Заказ");
  EXPECT_EQ(r->synonym, "Заказ покупателя");
  EXPECT_EQ(r->comment, "примечание");
  EXPECT_EQ(r->uuid, "u-1");
  EXPECT_EQ(r->category, "Documents");
  EXPECT_EQ(r->kind, "Документ");
  // Rows outside sections come first and sections follow, each directly before its own columns.
  // Склад stands after both sections in the XML yet precedes them here. The first field is the
  // owning section, empty for the object's own rows, and a section without child objects still
  // gets its row.
  const std::vector<AttrRow> expected = {
      {"", "Реквизит", "ИНН", "", "Строка(10)"},
      {"", "Измерение", "Склад", "", "СправочникСсылка.Склады"},
      {"", "ЗначениеПеречисления", "Новый", "", ""},
      {"", "ТабличнаяЧасть", "Товары", "Товары заказа", ""},
      {"Товары", "Реквизит", "Цена", "", "Число"},
      {"", "ТабличнаяЧасть", "Пустая", "", ""},
  };
  EXPECT_EQ(r->attrs, expected);
  // Forms, commands and templates are kept as lists of names in the properties, not as attribute
  // rows.
  EXPECT_EQ(json::dump(r->props),
            R"({"Стандартные":["Номер","Дата","ПометкаУдаления","Проведен"],"Формы":["ФормаЭлемента"],)"
            R"("Команды":["Открыть"],"Макеты":["Печать"]})");
}

TEST(Reader, EventSubscription) {
  const auto r = read("EventSubscriptions",
                      object_xml("EventSubscription",
                                 named("Проверка") +
                                     "<Source><v8:Type>cfg:CatalogObject.Контрагенты</v8:Type>"
                                     "<v8:TypeSet>cfg:DocumentObject</v8:TypeSet></Source><Event>Posting</Event>"
                                     "<Handler>CommonModule.События.Проверка</Handler>"));
  // Both the record and its subscription part are optional, so both are checked before the lines
  // below dereference them.
  ASSERT_TRUE(r && r->subs);
  EXPECT_EQ(r->subs->event, "ОбработкаПроведения");
  EXPECT_EQ(r->subs->handler, "ОбщийМодуль.События.Проверка");
  ASSERT_EQ(r->subs->sources.size(), 2u);
  EXPECT_EQ(r->subs->sources[1], (SubSource{"Documents", "*", "ДокументОбъект"}));

  // An event with no known translation keeps its own name, and a subscription without a Source
  // element is still a valid record with an empty source list.
  const auto unknown = read("EventSubscriptions", object_xml("EventSubscription", named("П") + "<Event>OnSomething</Event>"));
  ASSERT_TRUE(unknown && unknown->subs);
  EXPECT_EQ(unknown->subs->event, "OnSomething");
  EXPECT_TRUE(unknown->subs->sources.empty());
}

// The three harmless files are an empty root, a root holding only text and a comment, and an
// object with no properties and hence no name.
TEST(Reader, FilesWithoutObjectsAndBadFiles) {
  // Nothing, without a failure.
  for (const std::string& xml : {std::string("<MetaDataObject/>"), std::string("<MetaDataObject>text<!--c--></MetaDataObject>"),
                                std::string("<MetaDataObject><Catalog><ChildObjects/></Catalog></MetaDataObject>")})
    EXPECT_FALSE(read("Catalogs", xml)) << xml;

  // Failures: not well-formed, undecodable, unreadable.
  for (const std::string& xml :
       {std::string("<MetaDataObject><Catalog></MetaDataObject>"), std::string("<a>\xFF\xFE</a>"), std::string("")})
    EXPECT_THROW(read("Catalogs", xml), UserError) << xml;
  // A path that cannot be opened raises the same exception as bad content, so a caller has one
  // type to handle.
  EXPECT_THROW(parse_object("/nonexistent/Catalogs/X.xml", "Catalogs"), UserError);

  // The encoding declaration decides the decoding.
  const std::string cp1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><M><Catalog><Properties><Name>"
                             "\xCA\xEE\xED\xF2\xF0\xE0\xE3\xE5\xED\xF2\xFB</Name></Properties></Catalog></M>";
  // The root element here is called M, so the object is found by its position under the root and
  // not by the root's name. The name comes back in UTF-8 whatever the encoding of the file.
  const auto r = read("Catalogs", cp1251);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Контрагенты");
}

TEST(Reader, NeverLoadsEntitiesOrDtds) {
  files::TempDir dir;
  write(dir.path(), "secret.txt", "СЕКРЕТ");
  // The inner entity uses a relative path, which resolves against the DTD's own folder. Loading
  // the DTD would thus be enough to reach the text file.
  write(dir.path(), "evil.dtd", "<!ENTITY dtdsecret SYSTEM \"secret.txt\">");
  const std::string secret = (dir.path() / "secret.txt").string();
  const std::string dtd = (dir.path() / "evil.dtd").string();
  // Three routes to the same text: an entity pointing straight at the file, an external DTD that
  // defines the entity, and a parameter entity that pulls in that DTD. In the last two a letter
  // stands before the reference, so the name is not empty when the entity is left out and there is
  // still a record to examine.
  const std::string docs[] = {
      "<!DOCTYPE M [<!ENTITY s SYSTEM \"file://" + secret + "\">]><M><Catalog><Properties><Name>&s;</Name>"
      "<Comment>x&s;</Comment></Properties></Catalog></M>",
      "<!DOCTYPE M SYSTEM \"file://" + dtd + "\"><M><Catalog><Properties><Name>a&dtdsecret;</Name>"
      "</Properties></Catalog></M>",
      "<!DOCTYPE M [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><M><Catalog><Properties><Name>"
      "b&dtdsecret;</Name></Properties></Catalog></M>",
  };
  for (const auto& xml : docs) {
    try {
      const auto r = read("Catalogs", xml);
      // No record is an acceptable outcome as well, for example when the name consisted of nothing
      // but the entity.
      if (!r) continue;
      EXPECT_EQ(r->name.find("СЕКРЕТ"), std::string::npos) << xml;
      EXPECT_EQ(r->comment.find("СЕКРЕТ"), std::string::npos) << xml;
    } catch (const UserError&) {
      // Refusing the file is as good as leaving the entity out.
    }
  }
}

}  // namespace
}  // namespace korvalis::testing
