// The Print Schema vocabulary the ticket provider knows: the keywords it handles, in the order it walks
// them, and the option tables that pair driver values with option names. All of it is constant.
#pragma once

#include <cstddef>

#include "vkr/win/error.h"
#include "vkr/win/types.h"

namespace vkr::pt {

// Published namespaces of the standards the provider writes.
inline constexpr const WCHAR* kPrintSchemaFramework =
    u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
// The URI behind kPsk rows. Lookups compare it code unit by code unit, so a difference in case or
// a trailing slash makes a keyword or option unknown.
inline constexpr const WCHAR* kPrintSchemaKeywords =
    u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
// Names the type of a value rather than a keyword: the snapshot's DataType property uses it to
// qualify "string".
inline constexpr const WCHAR* kXmlSchema = u"http://www.w3.org/2001/XMLSchema";
inline constexpr const WCHAR* kXmlSchemaInstance = u"http://www.w3.org/2001/XMLSchema-instance";
// The URI behind kBpe rows, and also the second namespace that COXInkQueryPrintTicket::Namespace
// reports, at index 1 after the private one.
inline constexpr const WCHAR* kBpeSchema = u"http://schemas.adobe.com/printing/2006/01/bpeschema";
// The private namespace is "http://" + host + this path; the host is a setting of the data file.
inline constexpr const WCHAR* kPrivateSchemaPath = u"/printschema/inkjet/v200";
inline constexpr const WCHAR* kDefaultPrivateSchemaHost = u"schemas.orvex.example";

// Which namespace a row belongs to; the private one is resolved at run time.
enum PtNamespace : int { kPsk, kPrivate, kBpe };

// One keyword the provider handles. A row's position matters as well as its content: KeywordIndex
// returns the position plus one, so inserting a row in the middle renumbers those after it.
struct PtKeywordRow {
    // Points at a string literal, so it stays valid for the life of the module; the query object
    // copies it into a std::u16string when it fills a key.
    const WCHAR* name;
    // A kind instead of a URI, since the private URI is not known at compile time and the table
    // must stay constexpr.
    PtNamespace ns;
};

// The walk order: the snapshot comes first so that single keywords override it.
inline constexpr PtKeywordRow kKeywordRows[] = {
    {u"PageDevmodeSnapshot", kPrivate},
    {u"PageInputBin", kPsk},
    {u"PageBorderless", kPsk},
    {u"PageOutputColor", kPsk},
    {u"PageMediaType", kPsk},
    {u"PageOutputQuality", kPsk},
    {u"PageMediaSize", kPsk},
    {u"JobDuplexAllDocumentsContiguously", kPsk},
    {u"PageColorManagement", kPsk},
    {u"PageICMRenderingIntent", kPsk},
    {u"JobCollateAllDocuments", kPsk},
    {u"PageOrientation", kPsk},
    {u"PageDestinationColorProfile", kPsk},
    {u"JobBPECalibrationDue", kBpe},
    {u"JobBPELastCalibration", kBpe},
    {u"JobAPPrinterUtilityPath", kBpe},
    {u"JobCopiesAllDocuments", kPsk},
    {u"PageImageableSize", kPsk},
};
// Upper bound of the one-based keyword index as well as the row count: KeywordPair accepts 1 to 18
// and refuses 0 and 19.
inline constexpr int kKeywordCount = static_cast<int>(std::size(kKeywordRows));
// Stops the build when a row is added or dropped, as a reminder that the query interface documents
// its index range as 1..18.
static_assert(kKeywordCount == 18);

// Must keep at least one entry, since FirstVersion reads entry 0. VersionCount follows the array's
// size, so a further version needs only a new element here; for now Version(0) is 1 and Version(1)
// is -1.
inline constexpr int kSupportedVersions[] = {1};

// Pairs one driver value with one option name. The same row serves both directions: ValueToOption
// searches by value, OptionToValue by name and namespace together.
struct PtOptionRow {
    // Has meaning only inside its own table. 257 is RollPaperBorderless as an input bin, ISOA2 as
    // a media size and a private paper as a media type.
    int value;
    // Written to and read from tickets as it stands and compared exactly, so respelling a name
    // stops tickets that carry the old spelling from matching.
    const WCHAR* name;
    // Part of the match, not decoration: a right name under the wrong namespace gives E_FAIL.
    // Moving a row between kPsk and kPrivate therefore changes which tickets it recognises.
    PtNamespace ns;
};

// A view of a row array that does not own it. It lets tables of different lengths sit in one array
// and be searched by one loop.
struct PtOptionTable {
    const PtOptionRow* rows;
    // The only bound the search loops have, so it must never exceed the length of rows.
    int count;
};

// Zero has no row here, so a caller that passes an unset 0 gets E_FAIL and not PickOne.
inline constexpr PtOptionRow kSelectionTypeRows[] = {{1, u"PickOne", kPsk}, {2, u"PickMany", kPsk}};
// "None" is an ordinary option with value 1, not a sign of absence. The same name stands for 1 in
// the colour management table and for 2 in the borderless table, so it can be read only with the
// table's id.
inline constexpr PtOptionRow kConstraintRows[] = {
    {1, u"None", kPsk}, {2, u"PrintTicketSettings", kPsk}, {3, u"AdminSettings", kPsk}, {4, u"DeviceSettings", kPsk}};
// Four separate values, with the reversed directions as 3 and 4. Looking up 2 gives Landscape, and
// looking up ReverseLandscape gives 4.
inline constexpr PtOptionRow kOrientationRows[] = {
    {1, u"Portrait", kPsk}, {2, u"Landscape", kPsk}, {3, u"ReversePortrait", kPsk}, {4, u"ReverseLandscape", kPsk}};
// Schema bins have values below 256 and private bins start at 256. Rows are not sorted, as 15
// comes before 4, and the numbers have gaps, such as 264 to 266, for which ValueToOption returns
// E_FAIL. A new bin needs a value not yet in the table, since a repeated one would always read
// back as the earlier name, and the count asserted at the end of the file must follow.
inline constexpr PtOptionRow kInputBinRows[] = {
    {15, u"AutoSelect", kPsk}, {4, u"Manual", kPsk}, {14, u"Cassette", kPsk}, {8, u"Tractor", kPsk},
    {7, u"AutoSheetFeeder", kPsk}, {256, u"RollPaper", kPrivate}, {257, u"RollPaperBorderless", kPrivate},
    {258, u"ASFBorderless", kPrivate}, {259, u"ASF4SBorderless", kPrivate},
    {260, u"RollPaper8D3in", kPrivate}, {261, u"RolllPaper4in", kPrivate},
    {262, u"RollPaperTrim8D3in", kPrivate}, {263, u"RollPaperTrim4in", kPrivate},
    {267, u"PhotoAlbum", kPrivate}, {268, u"TrimPhotoAlbum", kPrivate}, {269, u"ManualCDDVD", kPrivate},
    {270, u"ManualTrimPhotoAlbum", kPrivate}, {271, u"Rear", kPrivate}, {272, u"RaarTrim", kPrivate},
    {273, u"RollSlot", kPrivate}, {274, u"RollSlotTrim", kPrivate}, {512, u"RollPaper44in", kPrivate},
    {513, u"ManualFeedBanner", kPrivate}, {514, u"RollPaper24in", kPrivate},
    {515, u"RollPaperSuperA3", kPrivate}, {516, u"RollPaperA4", kPrivate}, {517, u"RollPaper22in", kPrivate},
    {518, u"RollPaperB1", kPrivate}, {530, u"RollPaperLFP", kPrivate},
    {531, u"RollPaperLFPBorderless", kPrivate},
};
// The schema's names come first and the private ones after them, so values do not rise through the
// table: the schema group ends with 353 and the private group begins with 257. A search must
// therefore go through the rows one by one. A number alone does not tell the namespace either, as
// 258 is a schema name and 260 a private one. Values without a row, such as 263, fail and get no
// substitute.
inline constexpr PtOptionRow kMediaTypeRows[] = {
    {1, u"Plain", kPsk}, {2, u"Transparency", kPsk}, {258, u"Photographic", kPsk},
    {259, u"PhotographicFilm", kPsk}, {261, u"BackPrintFilm", kPsk}, {266, u"TShirtTransfer", kPsk},
    {267, u"PhotographicMatte", kPsk}, {268, u"PhotographicSemiGloss", kPsk},
    {272, u"PhotographicHighGloss", kPsk}, {273, u"PhotographicGlossy", kPsk}, {274, u"Archival", kPsk},
    {275, u"PhotographicSatin", kPsk}, {353, u"EnvelopePlain", kPsk}, {257, u"360dpiInkJet Paper", kPrivate},
    {260, u"PhotoQualityInkJetPaper", kPrivate}, {262, u"InkJetCanvasCloth", kPrivate},
    {264, u"PhotoQualityInkJetPaperPlus", kPrivate}, {271, u"MattePaperHeavyweight", kPrivate},
    {276, u"WatercolorPaperRadiantWhite", kPrivate}, {277, u"SyntheticPaper", kPrivate},
    {278, u"AdhesiveSyntheticPaper", kPrivate}, {279, u"DoubleweightMattePaper", kPrivate},
    {280, u"GlossyFilm", kPrivate}, {281, u"PremiumGlossyPhotoPaper", kPrivate},
    {282, u"ProfessionalGlossyPaper", kPrivate}, {283, u"CDDVDLabel", kPrivate},
    {284, u"PremiumLusterPhotoPaper", kPrivate}, {285, u"MatteBoardPaper", kPrivate},
    {286, u"MCBacklightFilm", kPrivate}, {287, u"MCAdhesiveViniyl", kPrivate},
    {288, u"HeavyweightPolyesterBanner", kPrivate}, {289, u"SmoothFineArtPaper", kPrivate},
    {290, u"TexturedFineArtPaper", kPrivate}, {291, u"ScrimVinyl", kPrivate},
    {292, u"TyvekBrillion", kPrivate}, {293, u"MCPhotoGlossyPaper", kPrivate},
    {294, u"MCPhotoSemiglossPaper", kPrivate}, {295, u"MCCanvas", kPrivate}, {299, u"MCMedia4", kPrivate},
    {300, u"MCMedia5", kPrivate}, {302, u"BrightWhiteInkJetPaper", kPrivate},
    {303, u"DoubleSidedMattePaper", kPrivate}, {304, u"VivalonPhotoPaper", kPrivate},
    {305, u"TracingPaper", kPrivate}, {306, u"EnhancedMattePaper", kPrivate},
    {307, u"PremiumGlossyPhotoPaper250", kPrivate}, {308, u"PremiumSemiglossPhotoPaper250", kPrivate},
    {309, u"PremiumSemimattePhotoPaper250", kPrivate}, {310, u"EnhancedSyntheticPaper", kPrivate},
    {311, u"EnhancedAdhesiveSyntheticPaper", kPrivate}, {312, u"EnhancedMattePosterBoardPaper", kPrivate},
    {313, u"AdhesiveViniyl", kPrivate}, {314, u"VelvetFineArtPaper", kPrivate},
    {315, u"GlossyPhotoPaper", kPrivate}, {316, u"PosterBoardSemigloss", kPrivate},
    {317, u"ORVEXGlossyPaper", kPrivate}, {318, u"ORVEXSuperFinePaper", kPrivate},
    {319, u"InkJetPostcard", kPrivate}, {320, u"RecycledPaperPostcard", kPrivate},
    {321, u"PremiumLusterPhotoPaper250", kPrivate}, {322, u"GlossyPaperBrightWhite", kPrivate},
    {323, u"TenaxaPhotoPaper", kPrivate}, {324, u"PhotoPapers", kPrivate},
    {325, u"ORVEXPhotoPaper", kPrivate}, {326, u"ORVEXPhotoMattePaper", kPrivate},
    {327, u"ORVEXPhotoMattePaperPigment", kPrivate}, {328, u"ORVEXWatercolorPaperPigment", kPrivate},
    {329, u"ORVEXPhotoPaperSilkTexture", kPrivate}, {330, u"SingleweightMattePaper", kPrivate},
    {331, u"ProofingPaperSemimatte", kPrivate}, {332, u"PlainPaperLineDrawing", kPrivate},
    {333, u"TracingPaperLineDrawing", kPrivate}, {334, u"SingleweightMattePaperLineDrawing", kPrivate},
    {335, u"CDDVDPremium", kPrivate}, {336, u"ORVEXDoubleSideMattePaper", kPrivate},
    {337, u"ORVEXPhotoAlbum", kPrivate}, {338, u"PhotoStickers", kPrivate},
    {339, u"ORVEXPhotoStand", kPrivate}, {340, u"PostCardAddressSide", kPrivate},
    {341, u"ORVEXIronPrint", kPrivate}, {342, u"ORVEXInkJetTransparencies", kPrivate},
    {343, u"ORVEXSuperFinePostcard", kPrivate}, {344, u"SnaplioPhotoPaper", kPrivate},
    {345, u"DoubleweightMattePaperLineDrawing", kPrivate}, {346, u"PremiumLusterPhotoPaper280", kPrivate},
    {347, u"PremiumGlossyPhotoPaper280", kPrivate}, {348, u"PremiumSemimattePhotoPaper280", kPrivate},
    {349, u"PublicationProofingPaper", kPrivate}, {350, u"UltraSmoothFineArtPaper", kPrivate},
    {351, u"PhotoGlossPaper250", kPrivate}, {352, u"OrvexUltraGlossy", kPrivate},
    {354, u"DigitalGlossyPhotoPaper", kPrivate}, {355, u"CDDVDGlossySurface", kPrivate},
    {356, u"GlossyPostcard", kPrivate}, {357, u"PhotoQualityInkjetPaperPhotoBlack", kPrivate},
    {358, u"PrainPaperPhotoBlack", kPrivate}, {359, u"ORVEXBasicGlossyPaper", kPrivate},
    {360, u"PremiumLusterPhotoPaper260", kPrivate}, {361, u"PremiumGlossyPhotoPaper260", kPrivate},
    {362, u"PremiumSemiglossPhotoPaper260", kPrivate}, {363, u"PremiumGlossyPhotoPaper170", kPrivate},
    {364, u"PremiumSemiglossPhotoPaper170", kPrivate}, {2000, u"BSPlainMedia", kPrivate},
    {2001, u"BSPlainMediaLabel", kPrivate}, {2002, u"BSMatteMedia", kPrivate},
    {2003, u"BSMatteMediaLabel", kPrivate}, {2007, u"BSSyntheticMediaLabel", kPrivate},
    {2011, u"BSWristBandType2", kPrivate}, {2012, u"BSGlossyMediaLabel", kPrivate},
};
// Rotated sheets are rows of their own, and a rotation may live in another namespace than its
// base: NorthAmericaLegal is 5 in the schema's, NorthAmericaLegalRotated is 294 in the private
// one. Two private runs are regular, which helps when checking an edit. LongPaper17xN has the
// value 426 + N, so 17x44 is 470. LongPaper420xN goes up by one for each 50 from 357, so 420x1000
// is 357 + 19 = 376, until the last one, 420x1117, breaks the step at 379.
inline constexpr PtOptionRow kMediaSizeRows[] = {
    {1, u"NorthAmericaLetter", kPsk}, {5, u"NorthAmericaLegal", kPsk}, {7, u"NorthAmericaExecutive", kPsk},
    {8, u"ISOA3", kPsk}, {9, u"ISOA4", kPsk}, {11, u"ISOA5", kPsk}, {12, u"JISB4", kPsk},
    {13, u"JISB5", kPsk}, {20, u"NorthAmericaNumber10Envelope", kPsk}, {27, u"ISODLEnvelope", kPsk},
    {28, u"ISOC5Envelope", kPsk}, {31, u"ISOC6Envelope", kPsk}, {256, u"CustomMediaSize", kPsk},
    {257, u"ISOA2", kPsk}, {258, u"OtherMetricA3Plus", kPsk}, {259, u"JISB3", kPsk}, {260, u"ISOA6", kPsk},
    {261, u"NorthAmericaCSheet", kPsk}, {262, u"NorthAmericaTabloid", kPsk},
    {263, u"JapanHagakiPostcard", kPsk}, {264, u"JapanDoubleHagakiPostcard", kPsk},
    {266, u"NorthAmericaStatement", kPsk}, {272, u"JapanChou3Envelope", kPsk},
    {273, u"JapanChou4Envelope", kPsk}, {274, u"JapanYou1Envelope", kPsk}, {275, u"JapanYou2Envelope", kPsk},
    {276, u"JapanYou3Envelope", kPsk}, {277, u"JapanYou4Envelope", kPsk}, {280, u"NorthAmerica4x6", kPsk},
    {281, u"JapanLPhoto", kPsk}, {284, u"Japan2LPhoto", kPsk}, {287, u"ISOA3Rotated", kPsk},
    {288, u"ISOA4Rotated", kPsk}, {289, u"ISOA5Rotated", kPsk}, {290, u"ISOA6Rotated", kPsk},
    {291, u"JISB4Rotated", kPsk}, {292, u"JISB5Rotated", kPsk}, {293, u"NorthAmericaLetterRotated", kPsk},
    {297, u"CreditCard", kPsk}, {298, u"BusinessCard", kPsk}, {305, u"NorthAmerica10x12", kPsk},
    {601, u"JISB0", kPsk}, {602, u"JISB1", kPsk}, {603, u"JISB2", kPsk}, {605, u"ISOA0", kPsk},
    {606, u"ISOA1", kPsk}, {610, u"NorthAmericaESheet", kPsk}, {611, u"NorthAmericaDSheet", kPsk},
    {615, u"NorthAmerica8x10", kPsk}, {621, u"NorthAmerica11x17", kPsk}, {623, u"NorthAmerica14x17", kPsk},
    {267, u"IndexCard5x8", kPrivate}, {268, u"IndexCard8x10", kPrivate}, {269, u"PhotoPaper4x6", kPrivate},
    {270, u"Panoramic", kPrivate}, {271, u"Envelope132x220", kPrivate}, {278, u"PhotoPaper100x150", kPrivate},
    {279, u"PhotoPaper200x300", kPrivate}, {282, u"BusinessCard89x50", kPrivate},
    {283, u"JapanLPhotoRotated", kPrivate}, {285, u"Fullsize4x6", kPrivate}, {286, u"Paper11x14", kPrivate},
    {294, u"NorthAmericaLegalRotated", kPrivate}, {295, u"NorthAmericaTabloidRotated", kPrivate},
    {296, u"NorthAmericaStatementRotated", kPrivate}, {299, u"PhotoAlbumCoverA5", kPrivate},
    {300, u"PhotoAlbumCoverL", kPrivate}, {301, u"PhotoAlbumA4", kPrivate},
    {302, u"PhotoAlbumA5Rotated", kPrivate}, {303, u"PhotoAlbumLRotated", kPrivate},
    {304, u"PhotoAlbum2L", kPrivate}, {306, u"Paper4x7", kPrivate}, {307, u"Paper12x12", kPrivate},
    {357, u"LongPaper420x50", kPrivate}, {358, u"LongPaper420x100", kPrivate},
    {359, u"LongPaper420x150", kPrivate}, {360, u"LongPaper420x200", kPrivate},
    {361, u"LongPaper420x250", kPrivate}, {362, u"LongPaper420x300", kPrivate},
    {363, u"LongPaper420x350", kPrivate}, {364, u"LongPaper420x400", kPrivate},
    {365, u"LongPaper420x450", kPrivate}, {366, u"LongPaper420x500", kPrivate},
    {367, u"LongPaper420x550", kPrivate}, {368, u"LongPaper420x600", kPrivate},
    {369, u"LongPaper420x650", kPrivate}, {370, u"LongPaper420x700", kPrivate},
    {371, u"LongPaper420x750", kPrivate}, {372, u"LongPaper420x800", kPrivate},
    {373, u"LongPaper420x850", kPrivate}, {374, u"LongPaper420x900", kPrivate},
    {375, u"LongPaper420x950", kPrivate}, {376, u"LongPaper420x1000", kPrivate},
    {377, u"LongPaper420x1050", kPrivate}, {378, u"LongPaper420x1100", kPrivate},
    {379, u"LongPaper420x1117", kPrivate}, {427, u"LongPaper17x1", kPrivate},
    {428, u"LongPaper17x2", kPrivate}, {429, u"LongPaper17x3", kPrivate}, {430, u"LongPaper17x4", kPrivate},
    {431, u"LongPaper17x5", kPrivate}, {432, u"LongPaper17x6", kPrivate}, {433, u"LongPaper17x7", kPrivate},
    {434, u"LongPaper17x8", kPrivate}, {435, u"LongPaper17x9", kPrivate}, {436, u"LongPaper17x10", kPrivate},
    {437, u"LongPaper17x11", kPrivate}, {438, u"LongPaper17x12", kPrivate},
    {439, u"LongPaper17x13", kPrivate}, {440, u"LongPaper17x14", kPrivate},
    {441, u"LongPaper17x15", kPrivate}, {442, u"LongPaper17x16", kPrivate},
    {443, u"LongPaper17x17", kPrivate}, {444, u"LongPaper17x18", kPrivate},
    {445, u"LongPaper17x19", kPrivate}, {446, u"LongPaper17x20", kPrivate},
    {447, u"LongPaper17x21", kPrivate}, {448, u"LongPaper17x22", kPrivate},
    {449, u"LongPaper17x23", kPrivate}, {450, u"LongPaper17x24", kPrivate},
    {451, u"LongPaper17x25", kPrivate}, {452, u"LongPaper17x26", kPrivate},
    {453, u"LongPaper17x27", kPrivate}, {454, u"LongPaper17x28", kPrivate},
    {455, u"LongPaper17x29", kPrivate}, {456, u"LongPaper17x30", kPrivate},
    {457, u"LongPaper17x31", kPrivate}, {458, u"LongPaper17x32", kPrivate},
    {459, u"LongPaper17x33", kPrivate}, {460, u"LongPaper17x34", kPrivate},
    {461, u"LongPaper17x35", kPrivate}, {462, u"LongPaper17x36", kPrivate},
    {463, u"LongPaper17x37", kPrivate}, {464, u"LongPaper17x38", kPrivate},
    {465, u"LongPaper17x39", kPrivate}, {466, u"LongPaper17x40", kPrivate},
    {467, u"LongPaper17x41", kPrivate}, {468, u"LongPaper17x42", kPrivate},
    {469, u"LongPaper17x43", kPrivate}, {470, u"LongPaper17x44", kPrivate}, {507, u"RollPaperA4", kPrivate},
    {508, u"RollPaperA4Rotated", kPrivate}, {509, u"RollPaperA3", kPrivate},
    {510, u"RollPaperA3Plus", kPrivate}, {511, u"RollPaperA2", kPrivate}, {512, u"RollPaperB5", kPrivate},
    {513, u"RollPaperB5Rotated", kPrivate}, {514, u"RollPaperB4", kPrivate},
    {515, u"RollPaperB4Rotated", kPrivate}, {516, u"RollPaperB3", kPrivate},
    {517, u"RollPaperLetter", kPrivate}, {518, u"RollPaperLetterRotated", kPrivate},
    {519, u"RollPaperLegal", kPrivate}, {520, u"RollPaperStatement", kPrivate},
    {521, u"RollPaperExecutive", kPrivate}, {522, u"RollPaperUSB", kPrivate},
    {523, u"RollPaperUSC", kPrivate}, {557, u"Fanfold10x11", kPrivate}, {558, u"Fanfold12x11", kPrivate},
    {560, u"Fanfold15x4in", kPrivate}, {561, u"Fanfold15x4D5", kPrivate}, {562, u"Fanfold15x4D6", kPrivate},
    {563, u"Fanfold15x5", kPrivate}, {564, u"Fanfold15x5D5", kPrivate}, {565, u"Fanfold15x5D6", kPrivate},
    {566, u"Fanfold15x6", kPrivate}, {567, u"Fanfold15x6D5", kPrivate}, {568, u"Fanfold15x6D6", kPrivate},
    {569, u"Fanfold15x7", kPrivate}, {570, u"Fanfold15x7D5", kPrivate}, {571, u"Fanfold15x8", kPrivate},
    {572, u"Fanfold15x8D5", kPrivate}, {573, u"Fanfold15x9", kPrivate}, {574, u"Fanfold15x10", kPrivate},
    {575, u"Fanfold15x10P3", kPrivate}, {576, u"Fanfold15x10P4", kPrivate},
    {577, u"Fanfold15x10D5", kPrivate}, {578, u"Fanfold15x11", kPrivate}, {579, u"Fanfold15x11P3", kPrivate},
    {580, u"Fanfold15x11P4", kPrivate}, {581, u"Fanfold15x11P5", kPrivate},
    {582, u"Fanfold15x11P6", kPrivate}, {583, u"Fanfold15x12", kPrivate}, {584, u"Fanfold15x12P4", kPrivate},
    {585, u"Fanfold15x13", kPrivate}, {586, u"Fanfold15x13P4", kPrivate}, {587, u"Fanfold15x14", kPrivate},
    {588, u"Fanfold15x14P4", kPrivate}, {600, u"SuperB0", kPrivate}, {604, u"SuperA0", kPrivate},
    {607, u"PaperZenbai", kPrivate}, {608, u"PaperDaizen", kPrivate}, {609, u"PaperZenshi", kPrivate},
    {612, u"PaperA1Plus", kPrivate}, {613, u"Paper44x36", kPrivate}, {614, u"Paper30x24", kPrivate},
    {616, u"Paper60x90", kPrivate}, {617, u"Paper40x60", kPrivate}, {618, u"Paper30x45", kPrivate},
    {619, u"Paper16x20", kPrivate}, {620, u"Paper30x40", kPrivate}, {622, u"Paper17x24", kPrivate},
    {652, u"JISB1Rotated", kPrivate}, {1024, u"KKPaper4x6", kPrivate}, {1025, u"KKPaper11x14", kPrivate},
    {2000, u"PaperBSZOOM", kPrivate}, {2050, u"PaperBS108x174MM", kPrivate},
};
// Here 0 is a real value, Uncollated, so it cannot double as "not set"; a value other than 0 and 1
// fails.
inline constexpr PtOptionRow kCollateRows[] = {{1, u"Collated", kPsk}, {0, u"Uncollated", kPsk}};
// The third choice is private, so it matches only when the ticket's namespace equals the URI built
// from the configured host, while the first two do not depend on the host.
inline constexpr PtOptionRow kOutputColorRows[] = {
    {1, u"Monochrome", kPsk}, {2, u"Color", kPsk}, {3, u"AdvancedBlackAndWhite", kPrivate}};
// Listed in another order than the values: Device is 4 although it stands second. Read the value
// from the row, never from its position.
inline constexpr PtOptionRow kColorManagementRows[] = {
    {1, u"None", kPsk}, {4, u"Device", kPsk}, {3, u"Driver", kPsk}, {2, u"System", kPsk}};
// Runs from 4 down to 1, so position and value go opposite ways: row 0 is AbsoluteColorimetric
// with 4, and BusinessGraphics, the last, is 1.
inline constexpr PtOptionRow kRenderingIntentRows[] = {{4, u"AbsoluteColorimetric", kPsk},
                                                       {3, u"RelativeColorimetric", kPsk},
                                                       {2, u"Photographs", kPsk},
                                                       {1, u"BusinessGraphics", kPsk}};
// Value 1 meets "Borderless" first; "Level1" still reads back as 1.
inline constexpr PtOptionRow kBorderlessRows[] = {
    {1, u"Borderless", kPsk}, {2, u"None", kPsk}, {0, u"Level0", kPrivate}, {1, u"Level1", kPrivate}};
// Levels 0 to 9 equal their own number, then the table jumps to 999 for AdvancedSetting; 10 to 998
// have no option and fail. Level0 and Level1 also exist in the borderless table under the same
// private namespace, so the key alone does not say which setting is meant.
inline constexpr PtOptionRow kOutputQualityRows[] = {
    {0, u"Level0", kPrivate}, {1, u"Level1", kPrivate}, {2, u"Level2", kPrivate},     {3, u"Level3", kPrivate},
    {4, u"Level4", kPrivate}, {5, u"Level5", kPrivate}, {6, u"Level6", kPrivate},     {7, u"Level7", kPrivate},
    {8, u"Level8", kPrivate}, {9, u"Level9", kPrivate}, {999, u"AdvancedSetting", kPrivate}};
// The short edge is 3 and the long edge 2, though the short edge is listed first. Swapping the two
// numbers would turn the back of each sheet the wrong way round without any lookup failing.
inline constexpr PtOptionRow kDuplexRows[] = {
    {1, u"OneSided", kPsk}, {3, u"TwoSidedShortEdge", kPsk}, {2, u"TwoSidedLongEdge", kPsk}};
// Counts from 0, unlike most tables here, so DriverConfiguration is also what a zeroed setting
// reads back as.
inline constexpr PtOptionRow kDestinationProfileRows[] = {{0, u"DriverConfiguration", kPsk},
                                                          {1, u"Application", kPsk}};

// Takes the array by reference so that the compiler deduces N; passed as a pointer, the array
// would lose its length. Only the address is kept, so the rows must have static storage, as the
// constexpr arrays above do.
template <std::size_t N>
constexpr PtOptionTable MakeTable(const PtOptionRow (&rows)[N]) {
    // The cast gives the count the int type of the loop index it is compared with.
    return {rows, static_cast<int>(N)};
}

// The fourteen tables in the order of the matching object's operations.
enum PtTableId : int {
    // Starts at 0 because the ids are used directly as indexes into kOptionTables. Both query
    // methods test the id against 0 and kTableCount before they index.
    kTableSelectionType,
    kTableConstraint,
    kTableOrientation,
    // Value 512 is RollPaper44in here but RollPaperB5 in kTableMediaSize. A wrong id can thus
    // succeed with an unrelated option instead of failing.
    kTableInputBin,
    kTableMediaType,
    // Shares some names with the input bins too: RollPaperA4 is 507 here and 516 in
    // kTableInputBin, both in the private namespace.
    kTableMediaSize,
    kTableCollate,
    kTableOutputColor,
    kTableColorManagement,
    kTableRenderingIntent,
    // The table where one value has two names, so a round trip may change the name: Level1 reads
    // as 1, and 1 is written as Borderless.
    kTableBorderless,
    kTableOutputQuality,
    kTableDuplex,
    kTableDestinationProfile,
    // Not a table but the number of them, 14. It must stay last, since it sizes kOptionTables and
    // is the first id the lookups refuse.
    kTableCount
};
// Entry order must repeat PtTableId exactly, and the compiler checks only part of that. One entry
// too many does not build, but a missing one leaves an empty table at the end with count 0, whose
// lookups all fail, and two swapped entries build without complaint and answer with the wrong
// names. Add a table at the same place in both lists.
inline constexpr PtOptionTable kOptionTables[kTableCount] = {
    MakeTable(kSelectionTypeRows), MakeTable(kConstraintRows),       MakeTable(kOrientationRows),
    MakeTable(kInputBinRows),      MakeTable(kMediaTypeRows),        MakeTable(kMediaSizeRows),
    MakeTable(kCollateRows),       MakeTable(kOutputColorRows),      MakeTable(kColorManagementRows),
    MakeTable(kRenderingIntentRows), MakeTable(kBorderlessRows),     MakeTable(kOutputQualityRows),
    MakeTable(kDuplexRows),        MakeTable(kDestinationProfileRows)};
// Pins the sizes of the three long tables, where a lost or doubled row is hard to see. It does not
// look at values or names, and the short tables are not counted, so an edit there has to be
// checked by eye.
static_assert(std::size(kInputBinRows) == 30 && std::size(kMediaTypeRows) == 109 && std::size(kMediaSizeRows) == 207);

}  // namespace vkr::pt
